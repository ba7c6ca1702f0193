// SPDX-License-Identifier: BSD-2-Clause
// DOS text files read in windows.
#include "platform/textreader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/dosfile_detail.h"

namespace dos {

using namespace detail;

namespace {

// Marks nextCr_ and nextLf_ as not searched in this window yet. It must differ from len_, which
// means searched and none found; no index can reach SIZE_MAX.
constexpr size_t kUnknown = SIZE_MAX;

// The cast matters where char is signed: without it bytes from 80h up would be negative and pass
// for blanks.
bool IsBlankOrControl(char c) { return uint8_t(c) <= 32; }

}  // namespace

// A window of 0 becomes 1, because a read of no bytes would look like the end of the file.
TextReader::TextReader(size_t window) : window_(window < 1 ? 1 : window) {}

TextReader::~TextReader() { Close(); }

bool TextReader::Open(const std::string& dosName) { return OpenWith(dosName, O_RDONLY); }

bool TextReader::OpenReadWrite(const std::string& dosName) { return OpenWith(dosName, O_RDWR); }

// Closing first means a failed open leaves the reader closed and not on its former file. Close
// leaves error_ alone, so it is set here on both paths.
bool TextReader::OpenWith(const std::string& dosName, int flags) {
  Close();
  int err = kOk;
  int fd = OpenRegular(dosName, flags, &err);
  if (fd < 0) {
    error_ = err;
    return false;
  }
  fd_ = fd;
  struct stat st;
  sizeHint_ = ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
  open_ = true;
  error_ = kOk;
  return true;
}

// fd_ stays -1 after Close, and that is what makes Fill take its bytes from bytes_.
void TextReader::OpenBytes(std::string bytes) {
  Close();
  bytes_ = std::move(bytes);
  sizeHint_ = bytes_.size();
  open_ = true;
  error_ = kOk;
}

// Error() keeps its value through a close, while Failed() is reset. Views handed out earlier die
// with buf_ and scratch_.
void TextReader::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  bytes_.clear();
  bytesPos_ = 0;
  pos_ = len_ = nextCr_ = nextLf_ = 0;
  skipLf_ = atEnd_ = open_ = failed_ = overflowed_ = false;
  sizeHint_ = 0;
  capacity_ = 0;
  buf_.reset();
  scratch_.clear();
  // Only a long line that crossed windows grows this; keep no more than a line.
  if (scratch_.capacity() > 4 * kMaxLine) std::string().swap(scratch_);
}

// Overwrites the buffer, so whatever a caller still needs from the old window must be copied
// first. On failure pos_ and len_ are both 0, so later calls to Ensure come back here and fail
// again.
bool TextReader::Fill() {
  pos_ = len_ = 0;
  if (atEnd_ || !open_) return false;
  // With the default window a file of 100 bytes gets 4096, one of 10000 gets 10001 and one of a
  // megabyte gets 65536. A file that grows after the open is still read to its end, in further
  // reads.
  if (capacity_ == 0) {
    // One byte more than the file holds, so its end is seen in one read; a
    // size the file system cannot tell still gets a page.
    capacity_ = size_t(std::min<uint64_t>(window_, std::max<uint64_t>(sizeHint_ + 1, 4096)));
    buf_.reset(new char[capacity_]);
  }
  size_t got = 0;
  if (fd_ >= 0) {
    for (;;) {
      ssize_t r = ::read(fd_, buf_.get(), capacity_);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        failed_ = true;
        error_ = ErrnoToDos(errno, false);
        // An errno that maps to no error, or to one that belongs to opening, would mislead here,
        // so it is reported as a read fault.
        if (error_ == kOk || IsOpenError(error_)) error_ = kReadFault;
      }
      got = r > 0 ? size_t(r) : 0;
      break;
    }
  } else {
    got = std::min(capacity_, bytes_.size() - bytesPos_);
    std::memcpy(buf_.get(), bytes_.data() + bytesPos_, got);
    bytesPos_ += got;
  }
  if (got == 0) {
    atEnd_ = true;
    return false;
  }
  // Ctrl-Z ends the text: nothing after it is ever read.
  if (const void* z = std::memchr(buf_.get(), '\x1a', got)) {
    got = size_t(static_cast<const char*>(z) - buf_.get());
    atEnd_ = true;
  }
  len_ = got;
  // The cached positions are offsets into the old window and mean nothing in the new one.
  nextCr_ = nextLf_ = kUnknown;
  return len_ > 0;
}

// Loops because dropping the held-over LF can empty the window again: with windows "A CR", "LF"
// and "B", the second is used up by the LF alone and the third must be read.
bool TextReader::Ensure() {
  for (;;) {
    if (pos_ == len_ && !Fill()) {
      skipLf_ = false;
      return false;
    }
    if (!skipLf_) return true;
    skipLf_ = false;
    if (buf_[pos_] == '\n') ++pos_;
  }
}

bool TextReader::Eof() { return !Ensure(); }

// The view points into buf_ when the line ends in the window it began in, else into scratch_.
// Cached positions behind pos_ are searched again, which also covers bytes passed by Consume.
bool TextReader::NextLine(size_t maxLen, std::string_view& line) {
  line = {};
  if (!Ensure()) return false;
  scratch_.clear();
  bool crossed = false;
  for (;;) {
    const char* base = buf_.get();
    if (nextCr_ == kUnknown || nextCr_ < pos_) {
      const void* cr = std::memchr(base + pos_, '\r', len_ - pos_);
      nextCr_ = cr != nullptr ? size_t(static_cast<const char*>(cr) - base) : len_;
    }
    // The LF search stops at the CR. In "ab CR LF cd LF" it finds none before offset 2, so both
    // positions become 2; the next line starts at 4 and finds its LF at 6.
    if (nextLf_ == kUnknown || nextLf_ < pos_) {
      const void* lf = std::memchr(base + pos_, '\n', std::min(nextCr_, len_) - pos_);
      nextLf_ = lf != nullptr ? size_t(static_cast<const char*>(lf) - base) : len_;
      // No LF before the CR: the next search starts there, not at pos_.
      if (lf == nullptr && nextCr_ < len_) nextLf_ = nextCr_;
    }
    const size_t stop = std::min(nextCr_, nextLf_);
    const size_t kept = crossed ? scratch_.size() : 0;
    // maxLen counts across windows: with 255 allowed and 200 kept, a further 100 bytes add only
    // 55, yet pos_ still moves past the whole line.
    const size_t room = maxLen > kept ? maxLen - kept : 0;
    const size_t take = std::min(stop - pos_, room);
    if (stop < len_) {
      if (crossed) {
        scratch_.append(base + pos_, take);
        line = scratch_;
      } else {
        line = std::string_view(base + pos_, take);
      }
      pos_ = stop + 1;
      if (base[stop] == '\r') {
        if (pos_ < len_) {
          if (base[pos_] == '\n') ++pos_;
        } else {
          skipLf_ = true;  // decided when the next window comes in
        }
      }
      return true;
    }
    // No line end in this window: keep what the line may hold, read on.
    scratch_.append(base + pos_, take);
    crossed = true;
    pos_ = len_;
    // The text ended without a line end. Ensure had found at least one byte, so this is a real
    // last line and counts as read; the next call returns false.
    if (!Fill()) {
      line = scratch_;
      return true;
    }
  }
}

std::string_view TextReader::Window() {
  if (!Ensure()) return {};
  return {buf_.get() + pos_, len_ - pos_};
}

bool TextReader::ReadLine(std::string& line) { return ReadLineLong(line, kMaxLine); }

bool TextReader::ReadLineView(std::string_view& line) { return NextLine(kMaxLine, line); }

bool TextReader::ReadLineLong(std::string& line, size_t maxLen) {
  std::string_view view;
  const bool got = NextLine(maxLen, view);
  line.assign(view.data(), view.size());
  return got;
}

bool TextReader::ReadNumber(int32_t& value) {
  value = 0;
  overflowed_ = false;
  while (Ensure() && IsBlankOrControl(buf_[pos_])) ++pos_;
  if (!Ensure()) return true;
  // The token is taken a character at a time, so one of any length costs
  // nothing to hold.
  bool negative = false, any = false, bad = false, first = true;
  // v wraps at 32 bits while exact shows whether the number fitted. 4294967297 gives 1 with
  // overflowed_ set. exact stops growing once past 2147483648, so it cannot wrap itself.
  uint32_t v = 0;
  uint64_t exact = 0;
  while (Ensure() && !IsBlankOrControl(buf_[pos_])) {
    const char c = buf_[pos_++];
    if (first && (c == '+' || c == '-')) {
      negative = c == '-';
    } else if (c < '0' || c > '9') {
      bad = true;
    } else {
      any = true;
      v = v * 10u + uint32_t(c - '0');
      if (exact <= uint64_t(INT32_MAX) + 1) exact = exact * 10 + uint64_t(c - '0');
    }
    first = false;
  }
  // Done before the verdict, so a bad token also costs its whole line and the next read starts on
  // a fresh one.
  SkipLine();
  if (bad || !any) return false;
  // The negative side reaches one further: -2147483648 fits, +2147483648 does not.
  if (exact > uint64_t(INT32_MAX) + (negative ? 1 : 0)) overflowed_ = true;
  if (negative) v = 0u - v;
  value = int32_t(v);
  return true;
}

// With no room for characters NextLine copies nothing but still moves past the line end.
void TextReader::SkipLine() {
  std::string_view ignored;
  NextLine(0, ignored);
}


bool FindTextLine(const std::string& dosName, int lineNumber, uint64_t* start, uint64_t* stop,
                  int* error) {
  int fd = OpenRegular(dosName, O_RDONLY, error);
  if (fd < 0) return false;
  struct stat st;
  const uint64_t size = ::fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
  const size_t capacity =
      size_t(std::min<uint64_t>(TextReader::kWindow, std::max<uint64_t>(size + 1, 4096)));
  std::unique_ptr<char[]> buf(new char[capacity]);
  uint64_t at = 0;  // file offset of buf[0]
  uint64_t lineStart = 0;
  int line = 1;
  // Kept from one read to the next, so a CR LF split between two reads still counts as one line
  // end.
  bool afterCr = false;  // the last byte was a CR: an LF now belongs to its line end
  bool found = false, failed = false;
  for (;;) {
    ssize_t r = ::read(fd, buf.get(), capacity);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      failed = true;
      break;
    }
    size_t n = size_t(r);
    bool last = n == 0;
    if (const void* z = std::memchr(buf.get(), '\x1a', n)) {
      n = size_t(static_cast<const char*>(z) - buf.get());
      last = true;
    }
    for (size_t i = 0; i < n && !found; ++i) {
      const char c = buf[i];
      if (afterCr) {
        afterCr = false;
        if (c == '\n') {
          lineStart = at + i + 1;
          continue;
        }
      }
      if (c != '\r' && c != '\n') continue;
      if (line == lineNumber) {
        *stop = at + i;
        found = true;
        break;
      }
      ++line;
      lineStart = at + i + 1;
      afterCr = c == '\r';
    }
    if (found) break;
    // n was already cut at a Ctrl-Z, so after the last block this is the offset where the text
    // ends.
    at += n;
    if (last) {
      // A last line without a line end ends at the end of the text.
      if (line == lineNumber && lineStart < at) {
        *stop = at;
        found = true;
      }
      break;
    }
  }
  const int saved = errno;
  ::close(fd);
  if (failed) {
    (void)saved;
    SetError(error, kReadFault);
    return false;
  }
  SetError(error, kOk);
  if (found) *start = lineStart;
  return found;
}

}  // namespace dos
