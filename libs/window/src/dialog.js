// The dialog plugin's page script: alert and confirm become native dialogs.
// alert is not awaited; confirm answers asynchronously.
(function () {
    "use strict";
    if (!window.zerva)
        return;
    window.alert = function (message) {
        window.zerva.invoke("plugin:dialog|message", { message: String(message) }).catch(() => {});
    };
    window.confirm = async function (message) {
        return await window.zerva.invoke("plugin:dialog|confirm", { message: String(message) });
    };
})();
