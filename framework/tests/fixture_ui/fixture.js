// Writes every event it is told about into #events, so that a test can see what the page received.
const host = window.__TAURI_INTERNALS__;
const shown = document.getElementById("events");
window.fixtureEvents = [];
for (const name of ["deep-link://new-url", "fixture/echo"]) {
  const handler = host.transformCallback((message) => {
    window.fixtureEvents.push(message);
    shown.textContent = JSON.stringify(window.fixtureEvents);
  });
  window.fixtureReady = Promise.all([window.fixtureReady, host.invoke("plugin:event|listen", { event: name, target: { kind: "Any" }, handler })]);
}
