// @ts-check
// The page's side of the bridge, at document start in the top frame only. The key it asks for first is made at
// each load and held only in this closure; every later message carries it. The build makes this file a string
// of the program (framework/gtk/CMakeLists.txt), which window.cpp injects.
(() => {
  /**
   * @typedef {{ webkit: { messageHandlers: { pellum: { postMessage(text: string): Promise<string> } } } }} Host
   * @typedef {{ args: unknown, resolve: (id: unknown) => void, reject: (error: unknown) => void }} Listen
   * @typedef {{ ok: unknown } | { err: unknown }} Answer
   * @typedef {{ key?: string, hello?: true, cmd?: string, raw?: true, payload?: unknown, listen?: unknown[] }} Message
   */
  /** @param {Message} message */
  const post = (message) =>
    /** @type {Host} */ (/** @type {unknown} */ (window)).webkit.messageHandlers.pellum.postMessage(
      JSON.stringify(message),
    );
  const keyReady = post({ hello: true });
  /** @type {Map<number, (message: unknown) => void>} */
  const callbacks = new Map();
  let nextCallback = 1;
  // Subscriptions wait for the next message to the host, or for the end of the task when none goes, and
  // travel in it, each with an answer of its own: a page that subscribes to each of thousands of games
  // sends no message for each, and a command made after a subscription still runs after it. A hidden page
  // holds its timers back, so there they go at once.
  /** @type {Listen[]} */
  let listens = [];
  const sendListens = () => send({}).catch(() => {});
  /** @param {Message} message */
  const send = async (message) => {
    const key = await keyReady;
    const carried = listens;
    listens = [];
    if (!message.cmd && !carried.length) return null;
    if (carried.length) message.listen = carried.map((listen) => listen.args);
    /** @type {Answer & { listened?: Answer[] }} */
    let reply;
    try {
      reply = JSON.parse(await post({ key, ...message }));
    } catch (error) {
      for (const listen of carried) listen.reject(error);
      throw error;
    }
    carried.forEach((listen, i) => {
      const answer = reply.listened?.[i] ?? { err: "no answer" };
      "ok" in answer ? listen.resolve(answer.ok) : listen.reject(answer.err);
    });
    if ("ok" in reply) return reply.ok;
    throw reply.err;
  };
  /** @param {unknown} args */
  const listen = (args) =>
    new Promise((resolve, reject) => {
      listens.push({ args, resolve, reject });
      if (listens.length === 1) document.hidden ? queueMicrotask(sendListens) : setTimeout(sendListens);
    });
  /**
   * @param {string} cmd
   * @param {unknown} args
   */
  const invoke = (cmd, args = {}) => {
    const raw = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    if (cmd === "plugin:event|listen" && !raw) return listen(args ?? {});
    return send(raw ? { cmd, raw: true } : { cmd, payload: args ?? {} });
  };
  const internals = Object.freeze({
    invoke,
    /**
     * @param {(message: unknown) => void} callback
     * @param {boolean} once
     */
    transformCallback(callback, once = false) {
      const id = nextCallback++;
      callbacks.set(id, (message) => {
        if (once) callbacks.delete(id);
        callback(message);
      });
      return id;
    },
    /** @param {number} id */
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    /**
     * @param {string} path
     * @param {string} protocol
     */
    convertFileSrc(path, protocol = "asset") {
      return `${protocol}://localhost/${encodeURIComponent(path)}`;
    },
    metadata: Object.freeze({
      currentWindow: Object.freeze({ label: "main" }),
      currentWebview: Object.freeze({ label: "frontend", windowLabel: "main" }),
    }),
  });
  /**
   * @param {number} handler
   * @param {number} id
   * @param {string} event
   * @param {string} payload
   */
  const deliver = (handler, id, event, payload) => {
    const callback = callbacks.get(handler);
    if (callback) callback({ event, id, payload: JSON.parse(payload) });
  };
  Object.defineProperty(window, "__TAURI_INTERNALS__", { value: internals });
  Object.defineProperty(window, "__PELLUM_DELIVER__", { value: deliver });
})();
