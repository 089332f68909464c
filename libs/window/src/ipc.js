// The page interface of the desktop shell: window.zerva.
//
// Installed by the shell at document start in the top frame of the
// application's own pages. The shell's URL patterns cannot name a port, so
// the script itself leaves a page of any other origin without an interface;
// nothing of the page has run yet when it looks. Calls go to the ipc scheme
// with the invoke key of this run; the shell pushes channel items and events
// back in order through window.__zervaDeliver.
(function () {
    "use strict";
    const TRUSTED_ORIGINS = "__ZERVA_TRUSTED_ORIGINS__";
    if (window.zerva || !TRUSTED_ORIGINS.includes(window.location.origin))
        return;

    const INVOKE_KEY = "__ZERVA_INVOKE_KEY__";
    const CHANNEL_PREFIX = "__CHANNEL__:";
    const channels = new Map();
    let nextChannelId = 1;

    class Channel {
        constructor(onmessage) {
            this.id = nextChannelId++;
            this.onmessage = typeof onmessage === "function" ? onmessage : () => {};
            channels.set(this.id, this);
        }
        close() {
            channels.delete(this.id);
        }
        toJSON() {
            return CHANNEL_PREFIX + this.id;
        }
    }

    function deliver(batch) {
        for (const [id, item] of batch) {
            const channel = channels.get(id);
            if (!channel)
                continue;
            try {
                channel.onmessage(item);
            } catch (error) {
                console.error(error);
            }
        }
    }

    function isBytes(value) {
        return value instanceof ArrayBuffer || ArrayBuffer.isView(value);
    }

    // The call's body: the text of JSON.stringify(args), built one member
    // of a plain object at a time. Stringifying an object that holds long
    // strings costs many times what stringifying each string alone does
    // (a store save sends two of 64 MiB), so each member's value is
    // stringified by itself and the texts are joined. A string member's text
    // is exactly its own JSON.stringify; any other member goes through a
    // one-member object, so that toJSON gets its key and undefined, function
    // and symbol members are dropped just as they would be. Anything but a
    // plain object (arrays, toJSON, raw JSON, boxed values) is stringified
    // whole.
    function callBody(args) {
        if (typeof args !== "object" || args === null || Array.isArray(args) || typeof args.toJSON === "function")
            return JSON.stringify(args);
        const proto = Object.getPrototypeOf(args);
        if ((proto !== Object.prototype && proto !== null) || (typeof JSON.isRawJSON === "function" && JSON.isRawJSON(args)))
            return JSON.stringify(args);
        const members = [];
        for (const key of Object.keys(args)) {
            const value = args[key];
            if (typeof value === "string") {
                members.push(JSON.stringify(key) + ":" + JSON.stringify(value));
                continue;
            }
            const member = JSON.stringify({ [key]: value });
            if (member.length > 2)
                members.push(member.slice(1, -1));
        }
        return "{" + members.join(",") + "}";
    }

    async function invoke(cmd, args = {}) {
        const bytes = isBytes(args);
        const response = await fetch("ipc://localhost/" + encodeURIComponent(cmd), {
            method: "POST",
            body: bytes ? args : callBody(args),
            headers: {
                "Content-Type": bytes ? "application/octet-stream" : "application/json",
                "Zerva-Invoke-Key": INVOKE_KEY,
            },
        });
        if (!response.ok) {
            const text = await response.text();
            let message = text;
            try {
                message = JSON.parse(text);
            } catch (_) {
            }
            throw message;
        }
        if (response.headers.get("Zerva-Answer") === "bytes")
            return await response.arrayBuffer();
        return await response.json();
    }

    async function listen(event, handler) {
        const channel = new Channel((message) => handler({ event: message.event, id: message.id, payload: message.payload }));
        let eventId;
        try {
            eventId = await invoke("plugin:event|listen", { event, handler: channel });
        } catch (error) {
            channel.close();
            throw error;
        }
        return async () => {
            channel.close();
            await invoke("plugin:event|unlisten", { event, eventId });
        };
    }

    const windowQuery = (name) => () => invoke("plugin:window|" + name);

    const api = {
        invoke,
        Channel,
        event: Object.freeze({
            listen,
            emit: (event, payload) => invoke("plugin:event|emit", { event, payload }),
            emitTo: (target, event, payload) => invoke("plugin:event|emit_to", { target, event, payload }),
        }),
        app: Object.freeze({
            getName: () => invoke("plugin:app|name"),
            getVersion: () => invoke("plugin:app|version"),
            getIdentifier: () => invoke("plugin:app|identifier"),
        }),
        dialog: Object.freeze({
            message: (message, options = {}) => invoke("plugin:dialog|message", Object.assign({}, options, { message: String(message) })),
            open: (options = {}) => invoke("plugin:dialog|open", { options }),
            save: (options = {}) => invoke("plugin:dialog|save", { options }),
        }),
        window: Object.freeze({
            innerSize: windowQuery("inner_size"),
            outerSize: windowQuery("outer_size"),
            scaleFactor: windowQuery("scale_factor"),
            isMaximized: windowQuery("is_maximized"),
            isMinimized: windowQuery("is_minimized"),
            isFullscreen: windowQuery("is_fullscreen"),
            isFocused: windowQuery("is_focused"),
            isVisible: windowQuery("is_visible"),
            isDecorated: windowQuery("is_decorated"),
            isResizable: windowQuery("is_resizable"),
            title: windowQuery("title"),
            theme: windowQuery("theme"),
            toggleMaximize: windowQuery("internal_toggle_maximize"),
        }),
    };

    Object.defineProperty(window, "__zervaDeliver", { value: deliver, writable: false, configurable: false, enumerable: false });
    Object.defineProperty(window, "zerva", { value: Object.freeze(api), writable: false, configurable: false, enumerable: false });
})();
