// The stand-in page of builds without the front end: it reaches the core over the bridge once
// (js_log), so the shell can be tried and tested without ui/.
(function () {
  const params = new URLSearchParams(location.search);
  const token = params.get("token") || sessionStorage.getItem("lumo.token") || "";
  const label = params.get("label") || sessionStorage.getItem("lumo.label") || "main";
  sessionStorage.setItem("lumo.token", token);
  sessionStorage.setItem("lumo.label", label);
  if (params.has("token")) {
    params.delete("token");
    const rest = params.toString();
    history.replaceState(null, "", location.pathname + (rest ? "?" + rest : ""));
  }
  document.title = window.__LUMO_PRODUCT__ || "Lumo";
  const status = document.getElementById("status");
  const socket = new WebSocket(
    "ws://" + location.host + "/bridge?token=" + encodeURIComponent(token) + "&label=" + encodeURIComponent(label));
  socket.onopen = () => {
    socket.send(JSON.stringify({ type: "invoke", id: 1, cmd: "js_log", args: { line: "fallback page ready" } }));
  };
  socket.onmessage = (message) => {
    const frame = JSON.parse(message.data);
    if (frame.type === "reply" && frame.id === 1) status.textContent = document.title + " " + label + ": bridge ok";
  };
})();
