// Placeholder until the node runner lands.
int main() { return 0; }
