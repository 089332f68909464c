// The stand-in main page: proves the road from the page to the shell and
// back, and shows what the shell would use.
const zerva = window.zerva;
const show = (id, text, failed = false) => {
    const element = document.getElementById(id);
    element.textContent = text;
    element.classList.toggle("error", failed);
};

async function start() {
    if (!zerva) {
        show("status", "the page interface is missing", true);
        return;
    }
    try {
        const [name, version] = await Promise.all([zerva.app.getName(), zerva.app.getVersion()]);
        show("product", name);
        show("version", version);
        document.title = name;
    } catch (error) {
        show("version", String(error), true);
    }
    try {
        show("workspace", await zerva.invoke("default_workspace_root"));
    } catch (error) {
        show("workspace", String(error), true);
    }
    show("status", "ready");
    document.documentElement.dataset.ready = "true";
}

start();
