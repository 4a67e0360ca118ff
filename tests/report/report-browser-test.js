// `lockout report`'s page opened in a real browser (headless Chromium): the
// page filters and sorts, shows for a selected operation what `lockout
// explain` and `explain --locked-by` say, puts check's problems and diff's
// changes beside their operations, lays CJK names out with a font that has
// their glyphs, shows hostile names as text, logs no error and fetches
// nothing. A generated file of 100,000 operations is opened and filtered
// too; the time it takes is printed, not asserted.
//
// Usage: node report-browser-test.js --tool LOCKOUT --chromium CHROMIUM
//          [--data TESTS_DATA_DIR] [--emulator PROGRAM] [--small-only]
"use strict";

const assert = require("assert");
const { spawnSync } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const { pathToFileURL } = require("url");
const { Browser } = require("./cdp");

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
}
const tool = option("--tool") && path.resolve(option("--tool"));
const chromium = option("--chromium", "chromium");
// A program the tool runs under (wine for the Windows build).
const emulator = option("--emulator", "");
// tests/data, for a file the library refuses.
const data = option("--data") && path.resolve(option("--data"));
assert(tool, "--tool LOCKOUT is required");

const work = fs.mkdtempSync(path.join(os.tmpdir(), "lockout-report-test-"));

function lockout(args, statuses = [0]) {
  const command = emulator ? [emulator, tool, ...args] : [tool, ...args];
  const run = spawnSync(command[0], command.slice(1), { cwd: work, encoding: "utf8", maxBuffer: 1 << 30 });
  if (run.error) throw run.error;
  assert(statuses.includes(run.status),
    `lockout ${args.join(" ")} ended with ${run.status}, expected ${statuses}:\n${run.stdout}\n${run.stderr}`);
  return run.stdout;
}
function lockoutJson(args, statuses) {
  return JSON.parse(lockout([...args, "--format", "json"], statuses));
}

// A small configuration: CJK names, a name with markup, quotes, an
// ampersand and a tab, a group lockout, and a lockout a server applies as 0.
function configuration(whirlwindMs) {
  return `<?xml version="1.0" encoding="UTF-8"?>
<Lockout>
  <TypeGroup ID="100" Type="1" Name="技能">
    <SubGroup ID="110" Name="近战 &lt;b&gt;">
      <Operation ID="111" Value="1" Name="火球术">
        <Affect ID="111" Lockout="1500"/>
        <Affect ID="110" Lockout="800"/>
      </Operation>
      <Operation ID="112" Value="2" Name="&lt;img src=x onerror=&quot;window.pwned=1&quot;&gt;&amp;'&#9;end">
        <Affect ID="112" Lockout="6000"/>
        <Affect ID="111" Lockout="150"/>
      </Operation>
      <Operation ID="113" Value="3" Name="Whirlwind">
        <Affect ID="113" Lockout="${whirlwindMs}"/>
      </Operation>
    </SubGroup>
  </TypeGroup>
</Lockout>
`;
}
const HOSTILE_NAME = "<img src=x onerror=\"window.pwned=1\">&'\tend";
// As the tool shows every name: its control characters written out.
const HOSTILE_SHOWN = HOSTILE_NAME.replace("\t", "\\x09");

// 100,000 operations in 10 type groups of 100 sub-groups; each locks itself
// out and the next operation of its sub-group.
function bigConfiguration() {
  const out = ['<?xml version="1.0" encoding="UTF-8"?>', "<Lockout>"];
  let id = 0;
  for (let t = 0; t < 10; ++t) {
    out.push(`<TypeGroup ID="${1000000 + t}" Type="${t + 1}" Name="类型${t}">`);
    for (let s = 0; s < 100; ++s) {
      out.push(`<SubGroup ID="${2000000 + t * 100 + s}" Name="组${t}-${s}">`);
      for (let v = 0; v < 100; ++v) {
        ++id;
        const next = v < 99 ? id + 1 : id;
        out.push(`<Operation ID="${id}" Value="${s * 100 + v + 1}" Name="技能${id} skill">` +
          `<Affect ID="${id}" Lockout="${1000 + (id % 50) * 1000}"/><Affect ID="${next}" Lockout="500"/></Operation>`);
      }
      out.push("</SubGroup>");
    }
    out.push("</TypeGroup>");
  }
  out.push("</Lockout>");
  return out.join("\n");
}

// A page with its console and its requests watched.
async function openPage(browser, file) {
  const page = await browser.newPage();
  const url = pathToFileURL(file).href;
  page.problems = [];
  page.on("Runtime.consoleAPICalled", (p) => {
    if (p.type === "error" || p.type === "assert" || p.type === "warning")
      page.problems.push("console " + p.type + ": " + p.args.map((a) => a.value || a.description).join(" "));
  });
  page.on("Runtime.exceptionThrown", (p) => page.problems.push("exception: " + JSON.stringify(p.exceptionDetails)));
  page.on("Log.entryAdded", (p) => {
    if (p.entry.level === "error" || p.entry.level === "warning") page.problems.push("log: " + p.entry.text);
  });
  // Any request but the page itself fails the test (and is refused).
  page.on("Fetch.requestPaused", (p) => {
    if (p.request.url === url) {
      page.send("Fetch.continueRequest", { requestId: p.requestId });
    } else {
      page.problems.push("request: " + p.request.url);
      page.send("Fetch.failRequest", { requestId: p.requestId, errorReason: "BlockedByClient" });
    }
  });
  page.on("Network.requestWillBeSent", (p) => {
    if (p.request.url !== url) page.problems.push("request: " + p.request.url);
  });
  await page.send("Fetch.enable", { patterns: [{ urlPattern: "*" }] });
  await page.send("Network.enable");
  await page.send("Runtime.enable");
  await page.send("Log.enable");
  await page.send("Page.enable");
  await page.send("DOM.enable");
  await page.send("CSS.enable");
  await page.send("Emulation.setDeviceMetricsOverride", { width: 1400, height: 900, deviceScaleFactor: 1, mobile: false });
  const loaded = page.once("Page.loadEventFired");
  await page.send("Page.navigate", { url });
  await loaded;
  page.evaluate = async (expression) => {
    const answer = await page.send("Runtime.evaluate", { expression, returnByValue: true, awaitPromise: true });
    if (answer.exceptionDetails) throw new Error(expression + ": " + JSON.stringify(answer.exceptionDetails));
    return answer.result.value;
  };
  return page;
}

// A real click at the middle of the first element `selector` finds.
async function click(page, selector) {
  const box = await page.evaluate(`(() => { const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
    return { x: r.left + Math.min(r.width / 2, 40), y: r.top + r.height / 2 }; })()`);
  for (const type of ["mousePressed", "mouseReleased"])
    await page.send("Input.dispatchMouseEvent", { type, x: box.x, y: box.y, button: "left", clickCount: 1 });
}

// Types `text` into the input as a user does (the input's own events).
async function type(page, selector, text) {
  await page.evaluate(`(() => { const i = document.querySelector(${JSON.stringify(selector)}); i.focus(); i.select(); })()`);
  if (text === "") await page.send("Input.dispatchKeyEvent", { type: "keyDown", key: "Backspace", code: "Backspace", windowsVirtualKeyCode: 8 });
  else await page.send("Input.insertText", { text });
}

const rowNames = `Array.from(document.querySelectorAll("#ops .row:not([hidden])")).sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top)).map((r) => r.children[0].textContent)`;
const tableRows = (id) => `Array.from(document.querySelectorAll("#${id} tr")).slice(1).map((r) => Array.from(r.children).map((c) => c.textContent))`;

// "1,300 ms (1.3 s)" -> 1300; "kept" and "(refused)" as they are.
function cellMs(text) {
  const m = /^([\d,]+) ms/.exec(text);
  return m ? parseInt(m[1].replace(/,/g, ""), 10) : text;
}
function explainMs(time) {
  return !time.probed ? "(refused)" : time.started ? time.ms : "kept";
}

async function fontsOf(page, selector) {
  const { root } = await page.send("DOM.getDocument", { depth: -1 });
  const { nodeId } = await page.send("DOM.querySelector", { nodeId: root.nodeId, selector });
  assert(nodeId, "no element " + selector);
  const { fonts } = await page.send("CSS.getPlatformFontsForNode", { nodeId });
  return fonts;
}

async function smallFile(browser) {
  const oldFile = path.join(work, "旧.res");
  const newFile = path.join(work, "技能.res");
  fs.writeFileSync(oldFile, configuration(12000));
  fs.writeFileSync(newFile, configuration(9000));
  // Warnings and a change: exit status 1, the page written where it was told.
  lockout(["report", oldFile, newFile, "-o", "page.html"], [1]);
  // The default name: NEW's name with .html, in the current directory.
  lockout(["report", newFile], [1]);
  assert(fs.existsSync(path.join(work, "技能.html")), "report FILE writes FILE's name with .html");

  const page = await openPage(browser, path.join(work, "page.html"));
  assert.strictEqual(await page.evaluate("typeof window.pwned"), "undefined", "a name ran as markup");
  assert.deepStrictEqual(await page.evaluate(rowNames), ["火球术", HOSTILE_SHOWN, "Whirlwind"]);

  // Filters: by name, by ID, by type, by the server's self lockout; sort.
  await type(page, "#filter", "火球");
  assert.deepStrictEqual(await page.evaluate(rowNames), ["火球术"]);
  await type(page, "#filter", "113");
  assert.deepStrictEqual(await page.evaluate(rowNames), ["Whirlwind"]);
  await page.evaluate(`document.querySelector("#field").value = "type"; document.querySelector("#field").dispatchEvent(new Event("input"))`);
  await type(page, "#filter", "1");
  assert.strictEqual((await page.evaluate(rowNames)).length, 3, "filter by type 1");
  await type(page, "#filter", "2");
  assert.deepStrictEqual(await page.evaluate(rowNames), [], "no operation has type 2");
  await type(page, "#filter", "");
  await type(page, "#min", "5000");
  assert.deepStrictEqual(await page.evaluate(rowNames), [HOSTILE_SHOWN, "Whirlwind"], "server time >= 5000 ms");
  await type(page, "#min", "");
  await click(page, '#opsHead [data-key="server"]');
  await click(page, '#opsHead [data-key="server"]');
  assert.deepStrictEqual(await page.evaluate(rowNames), ["Whirlwind", HOSTILE_SHOWN, "火球术"], "sorted by server time, longest first");
  await click(page, '#opsHead [data-key="name"]');
  assert.deepStrictEqual(await page.evaluate(rowNames), [HOSTILE_SHOWN, "Whirlwind", "火球术"], "sorted by name");
  await click(page, '#opsHead [data-key="id"]');
  await click(page, '#opsHead [data-key="id"]');
  assert.deepStrictEqual(await page.evaluate(rowNames), ["Whirlwind", HOSTILE_SHOWN, "火球术"], "sorted by ID, highest first");

  // The selected operation: what explain and explain --locked-by say.
  for (const [value, name] of [[1, "火球术"], [2, HOSTILE_SHOWN]]) {
    await page.evaluate(`(() => { const r = Array.from(document.querySelectorAll("#ops .row:not([hidden])")).find((r) => r.children[0].textContent === ${JSON.stringify(name)}); r.id = "pick"; })()`);
    await click(page, "#pick");
    await page.evaluate(`document.querySelector("#pick").removeAttribute("id")`);
    const explain = lockoutJson(["explain", newFile, "1", String(value)]);
    assert.strictEqual(await page.evaluate(`document.querySelector("#describe").textContent`),
      `operation ${explain.operation.id} "${name}" (Type 1, Value ${value})`);
    const timers = await page.evaluate(tableRows("timers"));
    assert.strictEqual(timers.length, explain.timers.length, "timers of " + name);
    explain.timers.forEach((t, k) => {
      const row = timers[k];
      assert.strictEqual(row[1], String(t.id));
      const on = t.on ? t.on.name : "no node has this ID";
      assert(row[2].includes(on), `${row[2]} names ${on}`);
      for (const group of t.through) assert(row[3].includes(`${group.level} ${group.id}`), `${row[3]} passes ${group.id}`);
      assert.strictEqual(row[4], String(t.affectLine));
      assert.strictEqual(cellMs(row[5]), explainMs(t.server));
      assert.strictEqual(cellMs(row[6]), explainMs(t.client));
      assert.strictEqual(row[7], t.keptOverRelog);
    });
    const lockedBy = lockoutJson(["explain", newFile, "--locked-by", "1", String(value)]);
    const rows = await page.evaluate(tableRows("lockedBy"));
    assert.strictEqual(rows.length, lockedBy.lockedBy.length, "locked out by, of " + name);
    lockedBy.lockedBy.forEach((b, k) => {
      assert(rows[k][1].startsWith(b.performed.name || String(b.performed.id)));
      assert.strictEqual(rows[k][2], String(b.performed.type));
      assert.strictEqual(rows[k][3], String(b.performed.value));
      assert.strictEqual(rows[k][5], String(b.affectLine));
      assert.strictEqual(cellMs(rows[k][6]), explainMs(b.server));
      assert.strictEqual(cellMs(rows[k][7]), explainMs(b.client));
    });
    // The picture: the operation and each timer's end, as text.
    const labels = await page.evaluate(`Array.from(document.querySelectorAll("#neighbourhood text")).map((t) => t.textContent)`);
    assert(labels.some((l) => name.startsWith(l.replace(/…$/, ""))), "the picture names " + name);
  }

  // Check's problems, each with its line, in the list and beside its
  // operation (the one selected last locks 火球术 out for 150 ms).
  const check = lockoutJson(["check", newFile], [1]);
  assert(check.problems.length > 0, "the file has warnings");
  const listed = await page.evaluate(`Array.from(document.querySelectorAll("#problems .row:not([hidden])")).map((r) => r.textContent)`);
  assert.strictEqual(listed.length, check.problems.length);
  check.problems.forEach((p, k) => assert(listed[k].startsWith(`line ${p.line}: ${p.severity} [${p.kind}]`), listed[k]));
  const beside = await page.evaluate(`Array.from(document.querySelectorAll("#opProblems div")).map((d) => d.textContent)`);
  assert(beside.some((b) => b.includes("[server-zero-lockout]") && b.startsWith("line 11:")), "problem beside its operation: " + beside);

  // What a reload would change, as diff says.
  const diff = lockoutJson(["diff", oldFile, newFile], [1]);
  const changes = await page.evaluate(`Array.from(document.querySelectorAll("#changes .row:not([hidden])")).map((r) => r.textContent)`);
  assert.strictEqual(changes.length, diff.changes.length);
  diff.changes.forEach((c, k) => assert(changes[k].endsWith(`${c.kind}: ${c.text}`), changes[k]));

  // CJK names are laid out, with a font that has their glyphs.
  await type(page, "#filter", "");
  await page.evaluate(`(() => { const r = Array.from(document.querySelectorAll("#ops .row:not([hidden])")).find((r) => r.children[0].textContent === "火球术"); r.children[0].id = "cjk"; })()`);
  const width = await page.evaluate(`document.querySelector("#cjk").getBoundingClientRect().width`);
  assert(width > 0, "the CJK name has no width");
  const fonts = await fontsOf(page, "#cjk");
  const cjk = fonts.filter((f) => /CJK|WenQuanYi|Zen Hei|Droid Sans Fallback|AR PL/i.test(f.familyName));
  assert(cjk.length > 0 && cjk.reduce((n, f) => n + f.glyphCount, 0) >= 3,
    "火球术 is drawn with " + JSON.stringify(fonts));

  assert.deepStrictEqual(page.problems, [], "console errors or requests");
}

// A file the library refuses: the page is still written, with check's
// errors, and the status is check's.
async function refusedFile(browser) {
  const file = path.join(data, "UnknownAffect.res");
  lockout(["report", file, "-o", "refused.html"], [2]);
  const check = lockoutJson(["check", file], [2]);
  const page = await openPage(browser, path.join(work, "refused.html"));
  const listed = await page.evaluate(`Array.from(document.querySelectorAll("#problems .row:not([hidden])")).map((r) => r.textContent)`);
  assert.strictEqual(listed.length, check.problems.length);
  assert(check.problems.some((p) => p.severity === "error"), "UnknownAffect.res has an error");
  check.problems.forEach((p, k) => assert(listed[k].startsWith(`line ${p.line}: ${p.severity} [${p.kind}]`), listed[k]));
  assert((await page.evaluate(`document.querySelector("#summary").textContent`)).includes("exit status 2"));
  await click(page, "#ops .row");
  assert((await page.evaluate(`document.querySelector("#detail").textContent`)).includes("refused"));
  assert.deepStrictEqual(page.problems, [], "console errors or requests");
}

// A problem at a group's line: beside every operation of the group, and a
// click on it selects the group's first operation.
async function groupProblem(browser) {
  const file = path.join(data, "MissingAttributes.res");
  lockout(["report", file, "-o", "group.html"], [1, 2]);
  const check = lockoutJson(["check", file], [1, 2]);
  const missing = check.problems.findIndex((p) => p.kind === "missing-type");
  assert(missing >= 0, "MissingAttributes.res lacks a Type");
  const page = await openPage(browser, path.join(work, "group.html"));
  await page.evaluate(`Array.from(document.querySelectorAll("#problems .row:not([hidden])")).sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))[${missing}].id = "pick"`);
  await click(page, "#pick");
  const line = check.problems[missing].line;
  const beside = await page.evaluate(`Array.from(document.querySelectorAll("#opProblems div")).map((d) => d.textContent)`);
  assert(beside.some((b) => b.startsWith(`line ${line} (of its type group `) && b.includes("[missing-type]")), "group problem: " + beside);
  assert.deepStrictEqual(page.problems, [], "console errors or requests");
}

async function bigFile(browser) {
  const file = path.join(work, "big.res");
  fs.writeFileSync(file, bigConfiguration());
  let started = process.hrtime.bigint();
  // Status 1: check warns that a player could hold more than 32 lockouts.
  lockout(["report", file, "-o", "big.html"], [1]);
  const writeMs = Number(process.hrtime.bigint() - started) / 1e6;
  const page = await openPage(browser, path.join(work, "big.html"));
  const readyMs = await page.evaluate("window.lockoutReport.readyMs");
  assert.strictEqual(await page.evaluate(`document.querySelector("#count").textContent`), "100,000 of 100,000");
  const filterMs = await page.evaluate(`(() => {
    const t0 = performance.now();
    const input = document.querySelector("#filter");
    input.value = "技能4242";
    input.dispatchEvent(new Event("input"));
    document.body.getBoundingClientRect();
    return performance.now() - t0; })()`);
  // The floor of opening: reading the page's data alone, in the same page.
  const parseMs = await page.evaluate(`(() => { const t0 = performance.now();
    JSON.parse(document.getElementById("report-data").textContent); return performance.now() - t0; })()`);
  // 技能4242 and 技能42420 ... 技能42429.
  assert.strictEqual(await page.evaluate(`document.querySelector("#count").textContent`), "11 of 100,000");
  const names = await page.evaluate(rowNames);
  assert.strictEqual(names[0], "技能4242 skill");
  await click(page, "#ops .row");
  // The arrow keys move through the rows shown: down to 技能42420, back up.
  for (const [key, code, name] of [["ArrowDown", 40, "技能42420 skill"], ["ArrowUp", 38, "技能4242 skill"]]) {
    for (const type of ["keyDown", "keyUp"])
      await page.send("Input.dispatchKeyEvent", { type, key, code: key, windowsVirtualKeyCode: code });
    assert((await page.evaluate(`document.querySelector("#describe").textContent`)).includes(`"${name}"`), key);
  }
  const timers = await page.evaluate(tableRows("timers"));
  assert.deepStrictEqual(timers.map((r) => r[1]), ["4242", "4243"]);
  const lockedBy = await page.evaluate(tableRows("lockedBy"));
  assert.deepStrictEqual(lockedBy.map((r) => r[1]), ["技能4241 skill", "技能4242 skill (itself)"]);
  // Every row laid out is one in view: the table lays out only those.
  const laidOut = await page.evaluate(`(() => { const input = document.querySelector("#filter"); input.value = "";
    input.dispatchEvent(new Event("input")); return document.querySelectorAll("#ops .row").length; })()`);
  assert(laidOut < 200, laidOut + " rows laid out of 100,000");
  assert.deepStrictEqual(page.problems, [], "console errors or requests");
  const size = fs.statSync(path.join(work, "big.html")).size;
  console.log(`100,000 operations: report written in ${writeMs.toFixed(0)} ms, page ${(size / 1e6).toFixed(1)} MB, ` +
    `opened in ${readyMs.toFixed(0)} ms (its data parsed alone: ${parseMs.toFixed(0)} ms), ` +
    `filtered in ${filterMs.toFixed(1)} ms (performance.now in the page)`);
}

(async () => {
  const browser = new Browser(chromium);
  try {
    await smallFile(browser);
    if (data) {
      await refusedFile(browser);
      await groupProblem(browser);
    }
    if (!process.argv.includes("--small-only")) await bigFile(browser);
  } finally {
    await browser.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log("report page: all checks passed");
})().catch((error) => {
  console.error(error && error.stack ? error.stack : error);
  process.exit(1);
});
