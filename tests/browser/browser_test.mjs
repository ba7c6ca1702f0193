// SPDX-License-Identifier: BSD-2-Clause
// A caller in a real browser: vellisten --ws serves the page, headless
// Chromium opens it, the first menu is read from the terminal's buffer and
// from a screenshot's pixels, a command is typed, and closing the tab ends
// the node. Usage: node browser_test.mjs VELLISTEN CHROMIUM PUPPETEER WEBDIR SCRATCH
import { spawn } from "node:child_process";
import { inflateSync } from "node:zlib";
import { pathToFileURL } from "node:url";

const [vellisten, chromium, puppeteerDir, webDir, scratch] = process.argv.slice(2);
const { default: puppeteer } = await import(
  pathToFileURL(puppeteerDir + "/lib/esm/puppeteer/puppeteer-core.js").href);

let failed = 0, passed = 0;
function check(ok, what) {
  if (ok) passed++;
  else {
    failed++;
    console.log("FAILED: " + what);
  }
}

// The PNG's pixels as RGB triples (8-bit RGB or RGBA, every filter type).
function decodePng(png) {
  let at = 8, width = 0, height = 0, channels = 0;
  const idat = [];
  while (at < png.length) {
    const len = png.readUInt32BE(at), type = png.toString("ascii", at + 4, at + 8);
    const data = png.subarray(at + 8, at + 8 + len);
    if (type === "IHDR") {
      width = data.readUInt32BE(0), height = data.readUInt32BE(4);
      if (data[8] !== 8 || (data[9] !== 2 && data[9] !== 6)) throw new Error("unexpected PNG format");
      channels = data[9] === 6 ? 4 : 3;
    } else if (type === "IDAT") idat.push(data);
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels, out = Buffer.alloc(width * height * 3);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? line[i - channels] : 0, b = prev[i], c = i >= channels ? prev[i - channels] : 0;
      let p = 0;
      if (filter === 1) p = a;
      else if (filter === 2) p = b;
      else if (filter === 3) p = (a + b) >> 1;
      else if (filter === 4) {
        const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = (line[i] + p) & 255;
    }
    for (let x = 0; x < width; x++) line.copy(out, (y * width + x) * 3, x * channels, x * channels + 3);
    prev = line;
  }
  return { width, height, pixel: (x, y) => {
    const i = (Math.round(y) * width + Math.round(x)) * 3;
    return "#" + [out[i], out[i + 1], out[i + 2]].map((v) => v.toString(16).padStart(2, "0")).join("");
  } };
}

// The listener, and every line it logs.
const log = [];
const server = spawn(vellisten, ["--port", "0", "--ws", "0", "--nodes", "2", "--web", webDir,
                                 "--scratch", scratch], { stdio: ["ignore", "pipe", "inherit"] });
server.stdout.setEncoding("utf8");
let waiters = [];
server.stdout.on("data", (text) => {
  log.push(...text.split("\n").filter((l) => l));
  waiters = waiters.filter((w) => !w());
});
function logged(pattern, ms) {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), ms);
    const look = () => {
      const line = log.find((l) => pattern.test(l));
      if (line) {
        clearTimeout(timer);
        resolve(line);
      }
      return !!line;
    };
    if (!look()) waiters.push(look);
  });
}

const browser = await puppeteer.launch({
  executablePath: chromium, headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--font-render-hinting=none"],
});
try {
  const listening = await logged(/listening on 127\.0\.0\.1:\d+ \(websocket\)/, 5000);
  if (!listening) throw new Error("vellisten did not listen: " + log.join(" | "));
  const port = listening.match(/:(\d+) /)[1];
  const page = await browser.newPage();
  await page.setViewport({ width: 800, height: 600 });
  const started = Date.now();
  await page.goto(`http://127.0.0.1:${port}/`);
  // The page asks for a name first; Enter calls.
  await page.waitForSelector("#name", { visible: true });
  await page.type("#name", "Web Tester");
  await page.keyboard.press("Enter");
  const screenText = () => page.evaluate(() => {
    const b = velmora.term.buffer.active, rows = [];
    for (let i = 0; i < velmora.term.rows; i++) rows.push(b.getLine(b.viewportY + i).translateToString(true));
    return rows;
  });
  await page.waitForFunction(() => {
    const b = velmora.term.buffer.active;
    for (let i = 0; i < velmora.term.rows; i++) {
      if (b.getLine(b.viewportY + i).translateToString(true).includes("Command [")) return true;
    }
    return false;
  }, { timeout: 20000 });
  console.log(`first prompt after ${Date.now() - started} ms`);
  check(await page.evaluate(() => velmora.status()) === "connected", "status line says connected");
  const rows = await screenText();
  check(rows[0].trim() === "╔" + "═".repeat(76) + "╗", "the frame's top in CP437 box drawing: " + rows[0]);
  check(rows[1].includes("V E L M O R A") && rows[1].trim().startsWith("║"), "the title row: " + rows[1]);
  check(rows.some((r) => r.includes("[F] Files menu")), "the menu's commands");
  // The rows went to the door with the call.
  const termRows = await page.evaluate(() => velmora.term.rows);
  check(await logged(new RegExp(`web caller from 127\\.0\\.0\\.1 \\(WEB\\), ${termRows} rows`), 1000),
        "the web caller logged with its tag and rows");
  check(await logged(/websocket caller \[WEB\]Web Tester from 127\.0\.0\.1/, 1000),
        "the web caller's identity logged");

  // One screenshot's pixels: the frame and the title in their VGA colours on
  // a black that is black.
  const box = await page.evaluate(() => {
    const r = document.querySelector(".xterm-screen").getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width / velmora.term.cols, h: r.height / velmora.term.rows };
  });
  const shot = decodePng(Buffer.from(await page.screenshot({ type: "png" })));
  const cellColours = (col, row) => {
    const seen = new Map();
    for (let y = 0; y < box.h; y++) {
      for (let x = 0; x < box.w; x++) {
        const c = shot.pixel(box.x + col * box.w + x, box.y + row * box.h + y);
        seen.set(c, (seen.get(c) || 0) + 1);
      }
    }
    return seen;
  };
  const vga = ["#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
               "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff"];
  const topEdge = cellColours(40, 0);  // a double horizontal line: two bars across the cell
  const edgeInk = [...topEdge.keys()].filter((c) => c !== "#000000" && vga.includes(c));
  check(edgeInk.length === 1 && topEdge.get(edgeInk[0]) >= box.w, "the frame drawn in one VGA colour: " +
        JSON.stringify([...topEdge]));
  const title = cellColours(5, 1);  // inside the title bar, no letter
  check(title.size === 1 && title.has("#0000aa"),
        "the title bar's VGA blue: " + JSON.stringify([...title]));
  const titleLetters = new Set();
  for (let col = 30; col < 50; col++) for (const c of cellColours(col, 1).keys()) titleLetters.add(c);
  check(titleLetters.has("#ffff55"), "the title in VGA yellow: " + JSON.stringify([...titleLetters].slice(0, 8)));
  const empty = cellColours(70, termRows - 2);
  check(empty.size === 1 && empty.has("#000000"), "an empty cell is black: " + JSON.stringify([...empty]));

  // A command, typed as a person would.
  await page.keyboard.type("f");
  await page.waitForFunction(() => {
    const b = velmora.term.buffer.active;
    for (let i = 0; i < velmora.term.rows; i++) {
      if (b.getLine(b.viewportY + i).translateToString(true).includes("Files Menu")) return true;
    }
    return false;
  }, { timeout: 10000 });
  const files = await screenText();
  check(files.some((r) => r.includes("F I L E S")) && files.some((r) => r.includes("[L] List the files")),
        "the Files menu after F");

  // Closing the tab hangs up: the node ends and the listener says so.
  await page.close();
  check(await logged(/node 1: velnode ended with \d+/, 15000), "the node ended");
  check(await logged(/node 1: caller gone/, 5000), "the node was logged gone");
} catch (e) {
  failed++;
  console.log("FAILED: " + (e && e.stack || e));
  console.log(log.join("\n"));
} finally {
  await browser.close();
  server.kill("SIGTERM");
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
