// The observer page: listens for the snapshots the main window publishes.
// Empty until the computer preview exists; the listener is already there.
const zerva = window.zerva;
if (zerva) {
    zerva.event.listen("computer-preview-snapshot", (event) => {
        document.getElementById("snapshot").textContent = JSON.stringify(event.payload);
    }).catch(() => {});
}
