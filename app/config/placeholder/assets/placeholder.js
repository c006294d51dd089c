// Shows the core's answer to ping, so a build without the interface can still be checked.
const status = document.getElementById("status");
if (status && typeof window.__orvaneIpc === "function") {
  window.__orvaneIpc("ping", JSON.stringify({ value: 1 }), (ok, reply) => {
    status.textContent = ok ? JSON.parse(reply) : `ping failed: ${reply}`;
  });
}
