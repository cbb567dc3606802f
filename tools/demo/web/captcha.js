// The demo's stand-in for the slider-captcha service: the entry point that the verification page calls, a
// slider of its own, and a proof that the demo's contacts service accepts.
(() => {
  const css = `
    .demo-captcha { width: var(--width); font: 13px/1.4 "Noto Sans SC", Helvetica, sans-serif; color: #3f3f46; }
    .demo-captcha input { -webkit-appearance: none; appearance: none; display: block; width: 100%; height: var(--height);
      margin: 0; border-radius: 6px; background: #e4e4e7; cursor: pointer; }
    .demo-captcha input::-webkit-slider-thumb { -webkit-appearance: none; width: var(--height); height: var(--height);
      border-radius: 6px; background: #0ea5e9; box-shadow: 0 1px 3px #0006; }
    .demo-captcha input:disabled { cursor: default; opacity: 0.7; }
    .demo-captcha p { margin: 4px 0 0; text-align: center; }`;

  window.initAliyunCaptcha = (options) => {
    const host = document.querySelector(options.element);
    if (!host) {
      options.onError?.(new Error("no element"));
      return;
    }
    const style = document.createElement("style");
    style.textContent = css;
    document.head.appendChild(style);

    const box = document.createElement("div");
    box.className = "demo-captcha";
    box.style.setProperty("--width", `${options.slideStyle?.width ?? 300}px`);
    box.style.setProperty("--height", `${options.slideStyle?.height ?? 40}px`);
    const slider = Object.assign(document.createElement("input"), { type: "range", min: 0, max: 100, value: 0 });
    slider.setAttribute("aria-label", "拖动滑块完成验证");
    const note = Object.assign(document.createElement("p"), { textContent: "请按住滑块，拖动到最右边" });
    box.append(slider, note);
    host.replaceChildren(box);

    slider.addEventListener("change", async () => {
      if (Number(slider.value) < 100) {
        slider.value = 0;
        return;
      }
      slider.disabled = true;
      note.textContent = "正在验证…";
      const proof = `${options.prefix}:${options.SceneId}:${Date.now()}`;
      const result = await options.captchaVerifyCallback(proof);
      options.onBizResultCallback?.(result?.bizResult);
      if (result?.captchaResult && result?.bizResult) {
        note.textContent = "验证通过";
        return;
      }
      note.textContent = "验证失败，请重试";
      slider.value = 0;
      slider.disabled = false;
    });
  };
})();
