(() => {
  'use strict';
  // Everything is taken now, before any page script can replace it.
  const apply = Reflect.apply;
  const create = Object.create;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const PromiseCtor = Promise;
  const ErrorCtor = Error;
  const EventCtor = Event;
  const CustomEventCtor = CustomEvent;
  const isView = ArrayBuffer.isView;
  const isBuffer = (v) => v instanceof ArrayBuffer;
  const Bytes = Uint8Array;
  const fromCharCode = String.fromCharCode;
  const toBase64 = btoa;
  const StringCtor = String;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const subarray = Uint8Array.prototype.subarray;
  const addListener = EventTarget.prototype.addEventListener;
  const removeListener = EventTarget.prototype.removeEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  const targetOf = Object.getOwnPropertyDescriptor(Event.prototype, 'target').get;
  const appendChild = Node.prototype.appendChild;
  const removeChild = Node.prototype.removeChild;
  const closest = Element.prototype.closest;
  const MapCtor = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapDelete = Map.prototype.delete;
  const mapForEach = Map.prototype.forEach;
  const doc = document;
  const win = window;

  const port = apply(Document.prototype.createElement, doc, ['quillo-bridge']);
  // Maps, not objects keyed by number: an entry leaves nothing behind once deleted.
  const pending = new MapCtor();  // call id -> its promise's resolve and reject, until answered
  const listened = new MapCtor();  // listener id -> event name
  let nextId = 1;
  let bound = false;

  const split = (text) => {
    const space = apply(indexOf, text, [' ']);
    return [apply(slice, text, [0, space]), apply(slice, text, [space + 1])];
  };
  apply(addListener, port, ['quillo-bridge:bound', () => { bound = true; }]);
  apply(addListener, port, ['quillo-bridge:answer', (e) => {
    const parts = split(apply(detailOf, e, []));
    const call = apply(mapGet, pending, [parts[0]]);
    if (call === undefined) return;
    apply(mapDelete, pending, [parts[0]]);
    const text = parts[1];
    if (text[0] === '1') {
      call.resolve(parse(apply(slice, text, [1])));
    } else {
      call.reject(new ErrorCtor(apply(slice, text, [1])));
    }
  }]);
  apply(addListener, port, ['quillo-bridge:event', (e) => {
    const event = parse(apply(detailOf, e, []));
    let wanted = false;
    apply(mapForEach, listened, [(name) => { wanted = wanted || name === event[0]; }]);
    if (wanted) {
      apply(dispatch, win, [new CustomEventCtor(event[0], { detail: parse(event[1]) })]);
    }
  }]);

  const hello = () => {
    if (bound) return;
    const parent = doc.documentElement || doc;
    apply(appendChild, parent, [port]);
    apply(dispatch, port, [new EventCtor('quillo-bridge:hello', { bubbles: true })]);
    apply(removeChild, parent, [port]);
    if (bound) apply(removeListener, doc, ['quillo-bridge:relay', hello, true]);
  };
  apply(addListener, doc, ['quillo-bridge:relay', hello, true]);
  hello();

  const base64 = (view) => {
    const bytes = new Bytes(view.buffer, view.byteOffset, view.byteLength);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += apply(fromCharCode, null, apply(subarray, bytes, [i, i + 0x8000]));
    }
    return toBase64(text);
  };
  const encode = (args) => {
    if (args === undefined) return '0,{}';
    if (isBuffer(args)) return '1,' + stringify(base64(new Bytes(args)));
    if (isView(args)) return '1,' + stringify(base64(args));
    const json = stringify(args);
    return '0,' + (json === undefined ? 'null' : json);
  };

  const invoke = (command, args) => new PromiseCtor((resolve, reject) => {
    if (!bound) {
      reject(new ErrorCtor('the command bridge is not available in this page'));
      return;
    }
    const name = StringCtor(command);
    const id = StringCtor(nextId++);
    const message = '[' + stringify(name) + ',' + encode(args) + ']';
    if (name === 'event.listen' || name === 'event.unlisten') {
      const event = args === undefined || args === null ? undefined : args.event;
      const listener = args === undefined || args === null ? undefined : args.id;
      apply(mapSet, pending, [id, {
        resolve: (value) => {
          if (name === 'event.listen') apply(mapSet, listened, [value, StringCtor(event)]);
          else apply(mapDelete, listened, [listener]);
          resolve(value);
        },
        reject,
      }]);
    } else {
      apply(mapSet, pending, [id, { resolve, reject }]);
    }
    apply(dispatch, port, [new CustomEventCtor('quillo-bridge:call', { detail: id + ' ' + message })]);
  });

  // Drag regions: a press and a move starts a window drag, a double press toggles maximise.
  const dragAttribute = '[data-quillo-drag-region]';
  const controls = 'a, button, input, select, textarea, [contenteditable]';
  let armed = false;
  const quiet = () => {};
  apply(addListener, win, ['mousedown', (e) => {
    armed = false;
    if (e.button !== 0) return;
    const target = apply(targetOf, e, []);
    if (!target || typeof target.closest !== 'function') return;
    if (apply(closest, target, [dragAttribute]) === null || apply(closest, target, [controls]) !== null) return;
    // Every second press of a quick series, so two double presses in a row toggle twice.
    if (e.detail >= 2 && e.detail % 2 === 0) invoke('window.toggle_maximize').catch(quiet);
    else armed = true;
  }, true]);
  apply(addListener, win, ['mousemove', (e) => {
    if (!armed) return;
    armed = false;
    if ((e.buttons & 1) === 1) invoke('window.drag').catch(quiet);
  }, true]);
  apply(addListener, win, ['mouseup', () => { armed = false; }, true]);

  const bridge = create(null);
  defineProperty(bridge, 'invoke', { value: invoke, enumerable: true });
  freeze(bridge);
  defineProperty(win, 'quilloBridge', { value: bridge, writable: false, configurable: false, enumerable: false });
})();
