// The observer page: subscribes to the snapshots the main window publishes
// and draws each one (title, status, detail, the screenshot with the action
// points over it, the actions).
const zerva = window.zerva;
const SVG = "http://www.w3.org/2000/svg";
const byId = (id) => document.getElementById(id);

function text(id, value) {
    byId(id).textContent = value ?? "";
}

function describeAction(action) {
    const parts = [action.title, action.status ? `(${action.status})` : ""];
    return parts.filter(Boolean).join(" ");
}

function actionItem(action, current) {
    const item = document.createElement("li");
    item.dataset.id = action.id;
    item.classList.toggle("current", current);
    item.append(describeAction(action), " ");
    const target = document.createElement("span");
    target.className = "target";
    target.textContent = action.target;
    item.append(target);
    return item;
}

function mark(tag, attributes) {
    const element = document.createElementNS(SVG, tag);
    for (const [name, value] of Object.entries(attributes))
        element.setAttribute(name, String(value));
    return element;
}

// Points are drawn in the frame's own coordinates: the viewBox is the captured
// frame, so the marks scale with the image.
function drawMarks(snapshot) {
    const marks = byId("marks");
    marks.replaceChildren();
    const geometry = snapshot.frameGeometry;
    if (!geometry || !(geometry.width > 0) || !(geometry.height > 0))
        return;
    const originX = geometry.originX ?? 0;
    const originY = geometry.originY ?? 0;
    marks.setAttribute("viewBox", `${originX} ${originY} ${geometry.width} ${geometry.height}`);
    const actions = snapshot.actions ?? [];
    const shown = snapshot.action ? [...actions.filter((a) => a.id !== snapshot.action.id), snapshot.action] : actions;
    for (const action of shown) {
        const point = action.point;
        if (!point)
            continue;
        if (point.endX != null && point.endY != null)
            marks.append(mark("line", { class: "path", x1: point.x, y1: point.y, x2: point.endX, y2: point.endY }));
        marks.append(mark("circle", { class: "point", cx: point.x, cy: point.y, r: Math.max(geometry.width, geometry.height) / 120 }));
    }
    if (geometry.cursorX != null && geometry.cursorY != null)
        marks.append(mark("circle", { class: "cursor", cx: geometry.cursorX, cy: geometry.cursorY, r: Math.max(geometry.width, geometry.height) / 80 }));
}

function draw(snapshot) {
    text("title", snapshot.title || "Waiting for the agent");
    text("status", snapshot.status);
    text("detail", snapshot.detail);
    text("stream", [snapshot.streamState, snapshot.streamDetail].filter(Boolean).join(": "));
    const frame = byId("frame");
    const image = byId("screenshot");
    if (snapshot.dataUrl) {
        if (image.getAttribute("src") !== snapshot.dataUrl)
            image.src = snapshot.dataUrl;
        frame.classList.add("shown");
    } else {
        image.removeAttribute("src");
        frame.classList.remove("shown");
    }
    text("screenshot-at", snapshot.screenshotAt != null ? new Date(Number(snapshot.screenshotAt)).toLocaleTimeString() : "");
    drawMarks(snapshot);
    text("current", snapshot.action ? describeAction(snapshot.action) : "none");
    const list = byId("actions");
    list.replaceChildren(...(snapshot.actions ?? []).map((action) => actionItem(action, snapshot.action?.id === action.id)));
    document.documentElement.dataset.drawn = String(Number(document.documentElement.dataset.drawn ?? "0") + 1);
}

async function start() {
    if (!zerva) {
        text("problem", "the page interface is missing");
        return;
    }
    try {
        await zerva.invoke("computer_preview_subscribe", { onSnapshot: new zerva.Channel(draw) });
        document.documentElement.dataset.subscribed = "true";
    } catch (error) {
        text("problem", String(error));
    }
}

start();
