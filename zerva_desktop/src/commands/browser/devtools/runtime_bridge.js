// Runs in a pane page's main world for the DevTools endpoint: evaluates,
// calls functions by value and raises script-level input events, and
// describes every value as the protocol's RemoteObject. Input events made
// here are not trusted events (isTrusted is false).
(async function (request) {
  const describe = (value, byValue) => {
    const type = typeof value;
    if (value === undefined) return { type: "undefined" };
    if (value === null) return { type: "object", subtype: "null", value: null };
    if (type === "boolean" || type === "string") return { type, value };
    if (type === "number") {
      if (Number.isNaN(value) || !Number.isFinite(value) || Object.is(value, -0))
        return { type, unserializableValue: Object.is(value, -0) ? "-0" : String(value), description: String(value) };
      return { type, value, description: String(value) };
    }
    if (type === "bigint") return { type, unserializableValue: value + "n", description: value + "n" };
    if (type === "symbol") return { type, description: value.toString() };
    if (type === "function") return { type, className: "Function", description: String(value) };
    const className = (value.constructor && value.constructor.name) || "Object";
    let subtype;
    if (Array.isArray(value)) subtype = "array";
    else if (value instanceof Error) subtype = "error";
    else if (value instanceof Node) subtype = "node";
    else if (value instanceof Promise) subtype = "promise";
    else if (value instanceof RegExp) subtype = "regexp";
    else if (value instanceof Date) subtype = "date";
    const out = { type, className };
    if (subtype) out.subtype = subtype;
    if (subtype === "error") out.description = value.stack ? String(value) + "\n" + value.stack : String(value);
    else if (subtype === "array") out.description = className + "(" + value.length + ")";
    else out.description = className;
    if (byValue && subtype !== "node") {
      try {
        const text = JSON.stringify(value);
        if (text !== undefined) out.value = JSON.parse(text);
      } catch (error) {
        // Cyclic or otherwise not serialisable: described only.
      }
    }
    return out;
  };

  const modifiers = (flags) => ({
    altKey: (flags & 1) !== 0, ctrlKey: (flags & 2) !== 0, metaKey: (flags & 4) !== 0, shiftKey: (flags & 8) !== 0,
  });

  const mouse = (input) => {
    const x = input.x || 0;
    const y = input.y || 0;
    const target = document.elementFromPoint(x, y) || document.body || document.documentElement;
    const button = { none: 0, left: 0, middle: 1, right: 2, back: 3, forward: 4 }[input.button || "none"] || 0;
    const init = Object.assign({
      bubbles: true, cancelable: true, composed: true, view: window, clientX: x, clientY: y,
      button, buttons: input.buttons || 0, detail: input.clickCount || 0,
    }, modifiers(input.modifiers || 0));
    if (input.type === "mouseWheel") {
      target.dispatchEvent(new WheelEvent("wheel", Object.assign(init, { deltaX: input.deltaX || 0, deltaY: input.deltaY || 0 })));
      return {};
    }
    const name = { mousePressed: "mousedown", mouseReleased: "mouseup", mouseMoved: "mousemove" }[input.type];
    if (!name) throw new TypeError("unknown mouse event type: " + input.type);
    const proceed = target.dispatchEvent(new MouseEvent(name, init));
    if (name === "mousedown" && proceed && typeof target.focus === "function") target.focus();
    if (name === "mouseup" && (input.clickCount || 0) > 0) target.dispatchEvent(new MouseEvent("click", init));
    return {};
  };

  const key = (input) => {
    const target = document.activeElement || document.body || document.documentElement;
    const name = { keyDown: "keydown", rawKeyDown: "keydown", keyUp: "keyup", char: "keypress" }[input.type];
    if (!name) throw new TypeError("unknown key event type: " + input.type);
    const init = Object.assign({
      bubbles: true, cancelable: true, composed: true, view: window,
      key: input.key || input.text || "", code: input.code || "", repeat: !!input.autoRepeat,
    }, modifiers(input.modifiers || 0));
    const proceed = target.dispatchEvent(new KeyboardEvent(name, init));
    return { defaultPrevented: !proceed };
  };

  try {
    let value;
    if (request.kind === "evaluate") {
      value = (0, eval)(request.expression);
    } else if (request.kind === "call") {
      const fn = (0, eval)("(" + request.functionDeclaration + ")");
      value = fn.apply(globalThis, request.arguments || []);
    } else if (request.kind === "mouse") {
      return mouse(request.input);
    } else if (request.kind === "key") {
      return key(request.input);
    }
    if (request.awaitPromise && value && typeof value.then === "function") value = await value;
    return { result: describe(value, request.returnByValue) };
  } catch (error) {
    const text = error instanceof Error ? "Uncaught " + String(error) : "Uncaught";
    return {
      result: describe(error, false),
      exceptionDetails: { exceptionId: 1, text, lineNumber: 0, columnNumber: 0, exception: describe(error, false) },
    };
  }
})
