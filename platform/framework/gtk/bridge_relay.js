(() => {
  'use strict';
  const handler = window.webkit.messageHandlers.quillo;
  // A call as the shim sends it is at most this many bytes of UTF-8; a larger one is refused
  // here, before it is copied to the shell.
  const maxCall = 16 * 1024 * 1024;
  // A longer call goes in pieces of at most this many UTF-16 units, each posted as '+' and its
  // text, then the message that ends it: the shell takes every message out of the script
  // engine on its main thread, and so only for a short while.
  const pieceLength = 1024 * 1024;
  // Everything is posted in order through this queue, where pieces wait while two are on their
  // way, so that the shell's loop never has many of them to take at once.
  const piecesInFlight = 2;
  const outbox = [];
  let flying = 0;
  const flush = () => {
    while (outbox.length > 0) {
      const next = outbox[0];
      if (next.piece !== undefined) {
        if (flying >= piecesInFlight) return;
        flying++;
        handler.postMessage('+' + next.piece()).then(landed, landed);
      } else {
        next.post();
      }
      outbox.shift();
    }
  };
  const landed = () => {
    flying--;
    flush();
  };
  const send = (post) => {
    outbox.push({ post });
    flush();
  };
  let port = null;
  // This document's token, sent with each call: the shell takes calls only from the document
  // that announced itself last, so a document being replaced cannot speak for the next one.
  // A page restored from the back-forward cache announces itself anew.
  let token = '';
  const announce = () => {
    const bytes = crypto.getRandomValues(new Uint8Array(16));
    token = Array.from(bytes, (b) => (b + 256).toString(16).slice(1)).join('');
    const head = token + '\n' + location.href + '\n';
    send(() => handler.postMessage(head).catch(() => {}));
  };
  const tooLarge = (text) => {
    if (text.length > maxCall) return true;
    if (text.length * 3 <= maxCall) return false;
    let size = 0;
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      // A surrogate pair is four bytes; the shim's JSON leaves no lone surrogate.
      size += c < 0x80 ? 1 : c < 0x800 || (c >= 0xd800 && c < 0xe000) ? 2 : 3;
      if (size > maxCall) return true;
    }
    return false;
  };
  const answer = (id, text) => {
    port.dispatchEvent(new CustomEvent('quillo-bridge:answer', { detail: id + ' ' + text }));
  };
  const onCall = (e) => {
    const call = e.detail;
    if (typeof call !== 'string') return;
    const space = call.indexOf(' ');
    const id = call.slice(0, space);
    const message = call.slice(space + 1);
    if (tooLarge(message)) {
      answer(id, '0the call is larger than 16 MiB');
      return;
    }
    const head = token + '\n' + location.href + '\n';
    let at = 0;
    while (message.length - at > pieceLength) {
      const from = at;
      let end = at + pieceLength;
      const c = message.charCodeAt(end - 1);
      if (c >= 0xd800 && c < 0xdc00) end--;  // both halves of a pair stay in one piece
      outbox.push({ piece: () => message.slice(from, end) });
      at = end;
    }
    const last = at === 0 ? message : message.slice(at);
    send(() => handler.postMessage(head + last).then(
      // A call the shell let go of unanswered comes back without a string: it stays pending.
      (reply) => { if (typeof reply === 'string') answer(id, reply); },
      (error) => answer(id, '0' + String(error && error.message !== undefined ? error.message : error))));
  };
  const onHello = (e) => {
    if (port !== null) return;
    port = e.target;
    e.stopImmediatePropagation();
    document.removeEventListener('quillo-bridge:hello', onHello, true);
    port.addEventListener('quillo-bridge:call', onCall);
    port.dispatchEvent(new Event('quillo-bridge:bound'));
  };
  announce();
  window.addEventListener('pageshow', (e) => { if (e.persisted) announce(); });
  document.addEventListener('quillo-bridge:hello', onHello, true);
  window.quilloRelayEmit = (name, json) => {
    if (port !== null) {
      port.dispatchEvent(new CustomEvent('quillo-bridge:event', { detail: JSON.stringify([name, json]) }));
    }
  };
  document.dispatchEvent(new Event('quillo-bridge:relay'));
})();
