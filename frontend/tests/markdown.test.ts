import { describe, expect, it } from "vitest";
import { descriptionLinkTarget, renderDescription } from "../app/lib/markdown";

describe("renderDescription", () => {
  it("shows raw HTML as text", () => {
    const html = renderDescription('<script>alert("x")</script>\n\nHello <img src=x onerror=alert(1)>');
    expect(html).not.toContain("<script");
    expect(html).not.toContain("<img src=x");
    expect(html).toContain("&lt;script&gt;");
    expect(html).toContain("&lt;img src=x onerror=alert(1)&gt;");
  });

  it.each([
    ["[a](javascript:alert(1))", '<a href="">a</a>'],
    ["[a](JavaScript:alert(1))", '<a href="">a</a>'],
    ["[a](data:text/html,hi)", '<a href="">a</a>'],
    ["[a](https://example.com/x)", '<a href="https://example.com/x">a</a>'],
    ["[a](mailto:me@example.com)", '<a href="mailto:me@example.com">a</a>'],
    ["[a](xmpp:me@example.com)", '<a href="xmpp:me@example.com">a</a>'],
    ["[a](ircs://irc.example.com)", '<a href="ircs://irc.example.com">a</a>'],
    ["[a](../relative)", '<a href="../relative">a</a>'],
    ["![i](data:image/png;base64,AAAA)", '<img src="" alt="i" />'],
    ["![i](mailto:me@example.com)", '<img src="" alt="i" />'],
    ["![i](http://example.com/i.png)", '<img src="http://example.com/i.png" alt="i" />'],
    ["![i](pics/i.png)", '<img src="pics/i.png" alt="i" />'],
  ])("%s", (markdown, html) => {
    expect(renderDescription(markdown)).toBe(`<p>${html}</p>`);
  });

  it("renders CommonMark and takes an empty description", () => {
    expect(renderDescription("# Title\n\n*fun*")).toBe("<h1>Title</h1>\n<p><em>fun</em></p>");
    expect(renderDescription(undefined)).toBe("");
  });

  it.each([
    ["https://example.com/x", "https://example.com/x"],
    ["HTTP://example.com", "http://example.com/"],
    ["manual.html", null],
    ["/", null],
    ["/store", null],
    ["?x=1", null],
    ["", null],
    ["#about", null],
    ["../settings", null],
    ["//example.com/x", null],
    ["mailto:me@example.com", null],
    ["ircs://irc.example.com", null],
    [null, null],
  ])("a click on %j goes to %j", (href, target) => {
    expect(descriptionLinkTarget(href, "app://localhost/main/library/abc")).toBe(target);
  });
});
