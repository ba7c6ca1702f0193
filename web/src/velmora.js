// SPDX-License-Identifier: BSD-2-Clause
// The caller's terminal: one call per tab over a WebSocket to the page's own
// server, the door's CP437 bytes drawn in the VGA palette.
(function () {
  "use strict";
  // The sixteen colours of the VGA text mode (brown, not dark yellow), and a
  // black that is black.
  const vga = {
    background: "#000000", foreground: "#aaaaaa", cursor: "#aaaaaa", cursorAccent: "#000000",
    selectionBackground: "#aaaaaa", selectionForeground: "#000000",
    black: "#000000", red: "#aa0000", green: "#00aa00", yellow: "#aa5500",
    blue: "#0000aa", magenta: "#aa00aa", cyan: "#00aaaa", white: "#aaaaaa",
    brightBlack: "#555555", brightRed: "#ff5555", brightGreen: "#55ff55", brightYellow: "#ffff55",
    brightBlue: "#5555ff", brightMagenta: "#ff55ff", brightCyan: "#55ffff", brightWhite: "#ffffff",
  };
  // The door draws for 80 columns; the rows are what the window holds.
  const kCols = 80;
  const statusText = document.getElementById("status");
  const reconnect = document.getElementById("reconnect");
  const callForm = document.getElementById("call");
  const nameField = document.getElementById("name");
  let callerName = sessionStorage.getItem("velmora.name") || "";
  const term = new Terminal({
    cols: kCols, rows: 25, theme: vga, fontFamily: '"Velmora VGA", monospace', fontSize: 16,
    // Box drawing and blocks drawn as cells, so that frames join up.
    customGlyphs: true, drawBoldTextInBrightColors: true, scrollback: 500,
  });
  const fit = new FitAddon.FitAddon();
  term.loadAddon(fit);
  term.open(document.getElementById("screen"));
  let socket = null;

  function setStatus(text) {
    statusText.textContent = text;
  }

  function fitRows() {
    const d = fit.proposeDimensions();
    if (!d || !Number.isFinite(d.rows)) return;
    term.resize(kCols, Math.max(10, Math.min(255, d.rows)));
  }

  function connect() {
    reconnect.hidden = true;
    term.reset();
    setStatus("connecting");
    const scheme = location.protocol === "https:" ? "wss://" : "ws://";
    // The name goes as CP437 bytes, the way the door will hold it.
    let name = "";
    for (const b of Cp437.encode(callerName)) name += "%" + b.toString(16).padStart(2, "0");
    const url = scheme + location.host + "/ws?rows=" + term.rows + "&cols=" + term.cols +
      "&name=" + name;
    const s = new WebSocket(url);
    s.binaryType = "arraybuffer";
    s.onopen = () => setStatus("connected");
    s.onmessage = (ev) => {
      term.write(typeof ev.data === "string" ? ev.data : Cp437.decode(new Uint8Array(ev.data)));
    };
    s.onclose = (ev) => {
      if (socket !== s) return;
      socket = null;
      setStatus("the call ended" + (ev.reason ? ": " + ev.reason : ""));
      reconnect.hidden = false;
      reconnect.focus();
    };
    socket = s;
  }

  term.onData((data) => {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(Cp437.encode(data));
  });
  reconnect.addEventListener("click", () => {
    connect();
    term.focus();
  });
  window.addEventListener("resize", fitRows);
  callForm.addEventListener("submit", (ev) => {
    ev.preventDefault();
    callerName = nameField.value.trim();
    if (!callerName) return;
    sessionStorage.setItem("velmora.name", callerName);
    callForm.hidden = true;
    connect();
    term.focus();
  });
  // The rows go with the call, so the window is measured once the font is in.
  document.fonts.load('16px "Velmora VGA"').finally(() => {
    fitRows();
    if (callerName) {
      // A reload in the same tab calls again under the same name.
      callForm.hidden = true;
      connect();
      term.focus();
    } else {
      nameField.value = "";
      nameField.focus();
    }
  });
  // For the browser test and the curious: the terminal and the call's state.
  window.velmora = { term, status: () => statusText.textContent };
})();
