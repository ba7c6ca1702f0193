// SPDX-License-Identifier: BSD-2-Clause
// Code page 437: the door's bytes stay CP437 on the wire, and the page turns
// them into characters for the terminal and the caller's keys back into bytes.
// Bytes below 80h are ASCII: the control bytes (ESC, CR, LF, BS, BEL) must
// reach the terminal as controls, so only the upper half is mapped.
(function (global) {
  "use strict";
  const upper =
    "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ" +
    "áíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐" +
    "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀" +
    "αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";
  const toChar = new Array(256);
  const toByte = new Map();
  for (let b = 0; b < 128; b++) toChar[b] = String.fromCharCode(b);
  for (let i = 0; i < 128; i++) {
    toChar[128 + i] = upper[i];
    toByte.set(upper[i], 128 + i);
  }
  // The glyphs the PC shows for the low bytes, typed or pasted, go back as
  // their bytes; received, those bytes stay controls.
  const low = "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼";
  for (let i = 0; i < low.length; i++) toByte.set(low[i], i + 1);
  toByte.set("⌂", 0x7f);

  function decode(bytes) {
    let s = "";
    for (let i = 0; i < bytes.length; i++) s += toChar[bytes[i]];
    return s;
  }

  // Characters outside the code page are dropped: the door could not show them.
  function encode(text) {
    const out = [];
    for (const ch of text) {
      const c = ch.codePointAt(0);
      if (c < 128) out.push(c);
      else if (toByte.has(ch)) out.push(toByte.get(ch));
    }
    return new Uint8Array(out);
  }

  global.Cp437 = { decode, encode, upper };
})(globalThis);
