(() => {
  'use strict';
  const handler = window.webkit.messageHandlers.quillo;
  // A call as the shim sends it is at most this many bytes of UTF-8; a larger one is refused
  // here, before it is copied to the shell.
  const maxCall = 16 * 1024 * 1024;
  let port = null;
  // This document's token, sent with each call: the shell takes calls only from the document
  // that announced itself last, so a document being replaced cannot speak for the next one.
  // A page restored from the back-forward cache announces itself anew.
  let token = '';
  const announce = () => {
    const bytes = crypto.getRandomValues(new Uint8Array(16));
    token = Array.from(bytes, (b) => (b + 256).toString(16).slice(1)).join('');
    handler.postMessage(token + '\n' + location.href + '\n').catch(() => {});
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
    handler.postMessage(token + '\n' + location.href + '\n' + message).then(
      // A call the shell let go of unanswered comes back without a string: it stays pending.
      (reply) => { if (typeof reply === 'string') answer(id, reply); },
      (error) => answer(id, '0' + String(error && error.message !== undefined ? error.message : error)));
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
