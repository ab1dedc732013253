/*
 * Puts together the search page as one string: an HTML shell, three constants filled in from C++,
 * and the script that answers queries in the browser. Nothing of the index is read here; the
 * script loads files under search/ as a query needs them. It turns the query in the address into
 * terms of keys, picks segments by the bucket files, intersects lists of line numbers, and reads
 * chunks of lines to check phrases and to show hits. The pieces are one text cut at the constants,
 * so each relies on what stands before it: the shell leaves a script element open, and the last
 * piece closes it.
 */
#include "search_page.h"

#include <string_view>

#include "search_deflate.h"
#include "search_text.h"

namespace korvane::site {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kHead = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Search</title>
<style>
:root{color-scheme:light dark}
body{font-family:system-ui,sans-serif;max-width:60em;margin:1em auto;padding:0 1em;line-height:1.4}
input[type=search]{width:min(30em,70vw);font-size:1em}
#results{padding-left:2.5em}
#results li{margin:.3em 0}
#results .where{color:#555;font-size:.9em;margin-right:.5em}
#results .text{white-space:pre-wrap;overflow-wrap:anywhere}
mark{background:#FFF3B0;color:inherit}
details{margin:1em 0}
code{background:#f4f4f4;padding:0 .2em}
@media (prefers-color-scheme:dark){body{background:#17191c;color:#e3e3e3}a{color:#8ab4f8}
#results .where{color:#b0b0b0}mark{background:#6b5a00}code{background:#2a2d31}}
</style>
</head>
<body>
<h1>Search</h1>
<p><a href="index.html">All channels</a></p>
<form method="get" action="search.html" role="search">
<label for="q">Search the logs</label>
<input type="search" id="q" name="q" autofocus>
<button type="submit">Search</button>
</form>
<noscript><p>The search needs JavaScript, which this browser does not run for this page. Every day's log is linked from the <a href="index.html">index</a>.</p></noscript>
<details>
<summary>What a query may hold</summary>
<ul>
<li><code>deploy failed</code>: lines that hold both words, in any case (<code>Über</code> finds <code>über</code>). A word is a run of letters and digits.</li>
<li><code>deploy*</code>: words that start so.</li>
<li><code>"build failed"</code>: the words one after the other.</li>
<li><code>日本語</code>: Chinese, Japanese and Korean text is matched character by character, in that order.</li>
<li><code>nick:mira</code>: lines about mira: what mira said or did, and mira's joins, quits and other events; <code>nick:mi*</code> for nicks that start so.</li>
<li><code>channel:#linux</code>: in that channel only.</li>
<li><code>from:2026-12-01</code>, <code>to:2026-12-24</code>: on those days and between them.</li>
</ul>
<p>The newest days come first, a hundred lines to a page.</p>
</details>
<h2 id="query" hidden></h2>
<p id="count" aria-live="polite"></p>
<ol id="results"></ol>
<nav id="pages"></nav>
<script>
"use strict";
)html";

// The query deploy failed makes two terms of one key each, and intersecting their lists settles
// it. Quoted, or written as deploy-failed, it is one term of two keys: the lists then give only
// candidates, and holdsRuns() reads each line to see that the words follow one another. load()
// keeps one promise for a name, so a file is asked for once. A file's script calls korvaneSearch()
// before its onload fires, so a name still waiting by then handed over nothing, and its promise is
// rejected. The query pattern holds a parenthesis followed by a quote, which would end a raw
// string without the js delimiter.
constexpr std::string_view kScript = R"js(
(function () {
  const PER_PAGE = 100, SCAN = 16000;
  function find(table, width, c) {
    let lo = 0, hi = table.length / width;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (table[mid * width] <= c) lo = mid + 1; else hi = mid;
    }
    return lo > 0 && c <= table[(lo - 1) * width + 1] ? lo - 1 : -1;
  }
  function charClass(c) {
    if (c < 128) return (c >= 48 && c <= 57) || ((c | 32) >= 97 && (c | 32) <= 122) ? 1 : 0;
    const i = find(CHARS, 3, c);
    return i < 0 ? 0 : CHARS[i * 3 + 2];
  }
  function fold(c) {
    if (c < 128) return c >= 65 && c <= 90 ? c + 32 : c;
    const i = find(FOLDS, 4, c);
    if (i < 0 || (c - FOLDS[i * 4]) % FOLDS[i * 4 + 3] !== 0) return c;
    return c + FOLDS[i * 4 + 2];
  }
  function foldText(s) {
    let out = "";
    for (const ch of s) out += String.fromCodePoint(fold(ch.codePointAt(0)));
    return out;
  }
  // The words of a text: where each stands, its folded form, and whether it
  // is one ideograph.
  function words(s) {
    const out = [];
    let cur = null;
    for (let i = 0; i < s.length;) {
      const c = s.codePointAt(i), n = c > 0xffff ? 2 : 1, k = charClass(c);
      if (k !== 1 && cur) { cur.e = i; out.push(cur); cur = null; }
      if (k === 1) {
        if (!cur) cur = { b: i, e: i, f: "", ideo: false };
        cur.f += String.fromCodePoint(fold(c));
      } else if (k === 2) {
        out.push({ b: i, e: i + n, f: String.fromCodePoint(fold(c)), ideo: true });
      }
      i += n;
    }
    if (cur) { cur.e = s.length; out.push(cur); }
    return out;
  }
  // Code point order, which is the order of the index's keys.
  function cmp(a, b) {
    let i = 0, j = 0;
    while (i < a.length && j < b.length) {
      const x = a.codePointAt(i), y = b.codePointAt(j);
      if (x !== y) return x < y ? -1 : 1;
      i += x > 0xffff ? 2 : 1; j += y > 0xffff ? 2 : 1;
    }
    return i < a.length ? 1 : j < b.length ? -1 : 0;
  }

  // A term is a run of keys that must stand one after the other; a term of
  // one key is answered by the postings alone.
  function parse(q) {
    const query = { terms: [], channels: [], from: "", to: "", error: "" };
    const addText = (text, prefix) => {
      const ws = words(text);
      if (!ws.length) return;
      query.terms.push({
        keys: ws.map((w, k) => ({
          key: w.f,
          prefix: prefix && k === ws.length - 1,
          joined: k > 0 && w.ideo && ws[k - 1].ideo && ws[k - 1].e === w.b,
        })),
        nick: false,
      });
    };
    const re = /"([^"]*)"?|(\S+)/g;
    for (let m; (m = re.exec(q));) {
      if (m[1] !== undefined) { addText(m[1], false); continue; }
      const item = m[2];
      const op = /^(nick|channel|from|to):(.*)$/i.exec(item);
      if (!op) { addText(item.replace(/\*+$/, ""), /[^*]\*+$/.test(item)); continue; }
      const name = op[1].toLowerCase(), value = op[2];
      if (name === "nick") {
        const prefix = /\*$/.test(value), nick = value.replace(/\*+$/, "");
        if (nick) query.terms.push({ keys: [{ key: "\u0001" + foldText(nick), prefix, joined: false }], nick: true });
      } else if (name === "channel") {
        if (value) query.channels.push(foldText(value).replace(/^#+/, ""));
      } else if (/^\d{4}-\d\d-\d\d$/.test(value)) {
        query[name] = value;
      } else {
        query.error = name + ": takes a day as YYYY-MM-DD, such as " + name + ":2026-12-24";
      }
    }
    return query;
  }

  // The index's files are scripts that hand their data to korvaneSearch(),
  // which loads from file:// as from any web server.
  const waiting = new Map(), loaded = new Map();
  window.korvaneSearch = (name, a, b) => {
    const w = waiting.get(name);
    if (w) { waiting.delete(name); w(b === undefined ? a : { size: a, text: b }); }
  };
  function load(name) {
    if (!loaded.has(name)) {
      loaded.set(name, new Promise((resolve, reject) => {
        waiting.set(name, resolve);
        const s = document.createElement("script");
        s.src = "search/" + name + ".js";
        const gone = () => {
          s.remove();
          if (waiting.delete(name)) reject(new Error("The index file search/" + name + ".js is missing or broken: build the site again."));
        };
        s.onload = gone;
        s.onerror = gone;
        document.head.appendChild(s);
      }));
    }
    return loaded.get(name);
  }
  // Fifteen bits in each character from BASE on, lowest first, as the
  // index writes them.
  async function inflate(packed) {
    const t = packed.text, bytes = new Uint8Array(packed.size);
    for (let i = 0, o = 0, bits = 0, count = 0; o < bytes.length; i++) {
      bits |= (t.charCodeAt(i) - BASE) << count;
      for (count += 15; count >= 8 && o < bytes.length; count -= 8, bits >>>= 8) bytes[o++] = bits & 255;
    }
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("deflate-raw"));
    return new Uint8Array(await new Response(stream).arrayBuffer());
  }
  const utf8 = new TextDecoder();
  const shards = new Map(), chunks = new Map();
  // The index's numbers are varints, lowest seven bits first.
  function reader(b, p) {
    return {
      p,
      varint() {
        let v = 0, s = 1, c;
        do { c = b[this.p++]; v += (c & 127) * s; s *= 128; } while (c & 128);
        return v;
      },
    };
  }
  // The keys of a file of the index, each its length and bytes, then what
  // `rest` reads.
  function readKeys(b, rest) {
    const keys = new Map(), r = reader(b, 0);
    while (r.p < b.length) {
      const len = r.varint(), key = utf8.decode(b.subarray(r.p, r.p + len));
      r.p += len;
      keys.set(key, rest(r));
    }
    return keys;
  }
  // A shard: its keys, each with where its postings start and how many.
  function shard(seg, k) {
    const name = seg.id + "/w" + k;
    if (!shards.has(name)) {
      shards.set(name, load(name).then(inflate).then((b) => ({
        b,
        keys: readKeys(b, (r) => {
          const count = r.varint(), at = r.p;
          for (let i = 0; i < count; i++) while (b[r.p++] & 128);
          return { at, count };
        }),
      })));
    }
    return shards.get(name);
  }
  function postingsOf(s, entry) {
    const out = new Array(entry.count), r = reader(s.b, entry.at);
    for (let i = 0, line = 0; i < entry.count; i++) out[i] = line += r.varint();
    return out;
  }
  // The lines of a segment that hold `k`: a word, a prefix, or a nick.
  async function lookup(seg, k) {
    const first = seg.w;
    let lo = 0;
    while (lo + 1 < first.length && cmp(first[lo + 1], k.key) <= 0) lo++;
    const want = [lo];
    for (let i = lo + 1; k.prefix && i < first.length && first[i].startsWith(k.key); i++) want.push(i);
    const lists = [];
    for (const s of await Promise.all(want.map((i) => shard(seg, i)))) {
      if (!k.prefix) {
        const e = s.keys.get(k.key);
        if (e) lists.push(postingsOf(s, e));
        continue;
      }
      for (const [key, e] of s.keys) if (key.startsWith(k.key)) lists.push(postingsOf(s, e));
    }
    if (lists.length === 1) return lists[0];
    return Array.from(new Set(lists.flat())).sort((a, b) => a - b);
  }
  // The segments, by their place in the directory, that hold a whole key.
  const buckets = new Map(), encoder = new TextEncoder();
  function segmentsWith(dir, key) {
    let h = 2166136261;
    for (const c of encoder.encode(key)) h = Math.imul(h ^ c, 16777619) >>> 0;
    const name = "k" + (h % dir.buckets);
    if (!buckets.has(name)) {
      buckets.set(name, load(name).then(inflate).then((b) => readKeys(b, (r) => {
        // Each segment's place in the directory, its count of lines, and
        // the lines themselves where they are few.
        const segs = new Map();
        for (let n = r.varint(), at = 0; n > 0; n--) {
          at += r.varint();
          const count = r.varint();
          let lines = null;
          if (count <= dir.inline) {
            lines = [];
            for (let k = 0, l = 0; k < count; k++) lines.push(l += r.varint());
          }
          segs.set(at, { count, lines });
        }
        return segs;
      })));
    }
    return buckets.get(name).then((keys) => keys.get(key) || new Map());
  }
  function intersect(a, b) {
    const out = [];
    for (let i = 0, j = 0; i < a.length && j < b.length;) {
      if (a[i] === b[j]) { out.push(a[i]); i++; j++; } else if (a[i] < b[j]) i++; else j++;
    }
    return out;
  }
  // A line of a segment: from the copy of its rare words' lines where
  // `rare` says the line is there, else from its chunk of lines. A line is
  // its timestamp's length as one character, then its text.
  function record(l) {
    const code = l.codePointAt(0);
    return { shown: l.slice(code > 0xffff ? 2 : 1), start: code - 32 };
  }
  function chunk(seg, line, rare) {
    const starts = rare ? seg.r : seg.l;
    let k = 0;
    while (k + 1 < starts.length && starts[k + 1] <= line) k++;
    const name = seg.id + (rare ? "/r" : "/l") + k;
    if (!chunks.has(name)) {
      chunks.set(name, load(name).then(inflate).then((b) => {
        if (!rare) return utf8.decode(b).split("\n");
        // Each line's distance from the chunk's first, then its record.
        const lines = new Map(), r = reader(b, 0);
        while (r.p < b.length) {
          const at = starts[k] + r.varint(), end = b.indexOf(10, r.p);
          lines.set(at - starts[k], utf8.decode(b.subarray(r.p, end)));
          r.p = end + 1;
        }
        return lines;
      }));
    }
    return chunks.get(name).then((lines) => record(rare ? lines.get(line - starts[k]) : lines[line - starts[k]]));
  }
  function matchesKey(w, k) {
    return k.prefix ? w.f.startsWith(k.key) : w.f === k.key;
  }
  // Whether the searched text holds each term of several keys as a run;
  // with `all`, each term of one key too.
  function holdsRuns(text, query, all) {
    const ws = words(text);
    return query.terms.every((t) => {
      if (t.keys.length === 1 && !all) return true;
      for (let p = 0; p + t.keys.length <= ws.length; p++) {
        if (t.keys.every((k, i) => matchesKey(ws[p + i], k) && (!k.joined || ws[p + i - 1].e === ws[p + i].b))) return true;
      }
      return false;
    });
  }

  const $ = (id) => document.getElementById(id);
  function say(text) { $("count").textContent = text; }
  function counted(n, exact) {
    return (exact ? "" : "at least ") + n + (n === 1 ? " line" : " lines");
  }
  function render(query, dir, hits, page) {
    const list = $("results");
    list.replaceChildren();
    list.start = (page - 1) * PER_PAGE + 1;
    const keys = query.terms.filter((t) => !t.nick).flatMap((t) => t.keys);
    for (const h of hits) {
      const li = document.createElement("li"), a = document.createElement("a");
      a.href = h.day[1] + "#L" + (h.line - h.day[2] + 1);
      const where = document.createElement("span");
      where.className = "where";
      where.textContent = dir.channels[h.seg.c][0] + " " + (h.day[0] || "undated");
      a.appendChild(where);
      const text = document.createElement("span");
      text.className = "text";
      const searched = h.text.shown.slice(h.text.start);
      text.appendChild(document.createTextNode(h.text.shown.slice(0, h.text.start)));
      let at = 0;
      for (const w of words(searched)) {
        if (!keys.some((k) => matchesKey(w, k))) continue;
        text.appendChild(document.createTextNode(searched.slice(at, w.b)));
        const mark = document.createElement("mark");
        mark.textContent = searched.slice(w.b, w.e);
        text.appendChild(mark);
        at = w.e;
      }
      text.appendChild(document.createTextNode(searched.slice(at)));
      a.appendChild(text);
      li.appendChild(a);
      list.appendChild(li);
    }
  }
  function pager(q, page, more) {
    const nav = $("pages");
    nav.replaceChildren();
    const link = (n, label) => {
      const a = document.createElement("a");
      a.href = "search.html?" + new URLSearchParams(n > 1 ? { q, page: String(n) } : { q });
      a.textContent = label;
      a.rel = n < page ? "prev" : "next";
      nav.appendChild(a);
      nav.appendChild(document.createTextNode(" "));
    };
    if (page > 1) link(page - 1, "Newer lines");
    if (more) link(page + 1, "Older lines");
  }

  async function run(q, page) {
    const query = parse(q);
    if (query.error) { say(query.error); return; }
    if (!query.terms.length && !query.channels.length && !query.from && !query.to) return;
    say("Searching…");
    const dir = await load("dir");
    const channelOk = (c) => {
      if (!query.channels.length) return true;
      const title = foldText(dir.channels[c][0]).replace(/^#+/, "");
      return query.channels.includes(title);
    };
    const dayOk = (day) => day ? (!query.from || day >= query.from) && (!query.to || day <= query.to) : !query.from && !query.to;
    const keys = query.terms.flatMap((t) => t.keys);
    const whole = keys.filter((k) => !k.prefix);
    const holding = await Promise.all(whole.map((k) => segmentsWith(dir, k.key)));
    const monthOk = (m) => m ? (!query.from || m >= query.from.slice(0, 7)) && (!query.to || m <= query.to.slice(0, 7)) : !query.from && !query.to;
    const segs = [];
    dir.segments.forEach((seg, i) => {
      if (holding.every((h) => h.has(i)) && channelOk(seg.c) && monthOk(seg.m)) segs.push({ seg, i });
    });
    const verify = query.terms.some((t) => t.keys.length > 1);
    // One whole word on every day: its count is known before any line is.
    let total = -1;
    if (keys.length === 1 && whole.length === 1 && !query.from && !query.to) {
      total = segs.reduce((n, { i }) => n + holding[0].get(i).count, 0);
    } else if (!keys.length) {
      // Channels and days alone: every line of those days.
      total = 0;
      for (const { seg } of segs) {
        seg.d.forEach((day, k) => {
          if (dayOk(day[0])) total += (k + 1 < seg.d.length ? seg.d[k + 1][2] : seg.n) - day[2];
        });
      }
    }
    if (total >= 0) say(counted(total, true));
    const from = (page - 1) * PER_PAGE, to = from + PER_PAGE;
    // A word common enough that the lines of a page lie within some SCAN
    // lines of the month is found by reading them, newest first, rather
    // than by its postings, which cover all of each channel's month.
    const scan = (seg, i) => total >= 0 && keys.length === 1 && !keys[0].key.startsWith("\u0001") &&
      holding[0].get(i).count * SCAN >= seg.n * to && !holding[0].get(i).lines;
    const hits = [];
    let found = 0, shown = false;
    const show = async (exact) => {
      const texts = await Promise.all(hits.map((h) => h.text || chunk(h.seg, h.line, h.rare)));
      hits.forEach((h, i) => { h.text = texts[i]; });
      render(query, dir, hits, page);
      pager(q, page, (total >= 0 ? total : found) > to || !exact);
      if (!shown) performance.mark("korvane-first-results");
      shown = true;
    };
    // A month at a time, the newest first: every day of a month comes
    // before those of the months before it.
    const months = [...new Set(segs.map((x) => x.seg.m))].sort().reverse();
    for (const month of months) {
      if (total >= 0 && found >= to) break;
      const groups = [];
      await Promise.all(segs.filter((x) => x.seg.m === month).map(async ({ seg, i }) => {
        let lines = null;
        const scanned = scan(seg, i);
        // A key this rare in the segment has each of its lines, and so each
        // line that holds all keys, in the copy of the rare words' lines.
        const rare = !scanned && whole.some((k, w) => holding[w].get(i).count <= seg.rt);
        if (keys.length && !scanned) {
          const lists = await Promise.all(keys.map((k) => {
            const known = k.prefix ? null : holding[whole.indexOf(k)].get(i).lines;
            return known || lookup(seg, k);
          }));
          lists.sort((a, b) => a.length - b.length);
          lines = lists.reduce(intersect);
        }
        seg.d.forEach((day, k) => {
          if (!dayOk(day[0])) return;
          const end = k + 1 < seg.d.length ? seg.d[k + 1][2] : seg.n;
          const mine = lines ? lines.filter((l) => l >= day[2] && l < end) : { from: day[2], to: end };
          if (!lines || mine.length) groups.push({ seg, day, k, lines: mine, rare });
        });
      }));
      // Newest day first, then by channel.
      groups.sort((a, b) => a.day[0] < b.day[0] ? 1 : a.day[0] > b.day[0] ? -1 : a.seg.c - b.seg.c || a.k - b.k);
      for (const g of groups) {
        if (total >= 0 && found >= to) break;
        if (!Array.isArray(g.lines) && !keys.length) {
          for (let line = g.lines.from + Math.max(0, from - found); line < g.lines.to && found + line - g.lines.from < to; line++) {
            hits.push({ seg: g.seg, day: g.day, line });
          }
          found += g.lines.to - g.lines.from;
          continue;
        }
        if (!Array.isArray(g.lines)) {
          for (let line = g.lines.from; line < g.lines.to && found < to; line++) {
            const t = await chunk(g.seg, line);
            if (!holdsRuns(t.shown.slice(t.start), query, true)) continue;
            if (found >= from) hits.push({ seg: g.seg, day: g.day, line, text: t });
            found++;
          }
          continue;
        }
        if (!verify) {
          for (const line of g.lines) {
            if (found >= from && found < to) hits.push({ seg: g.seg, day: g.day, line, rare: g.rare });
            found++;
          }
          continue;
        }
        const texts = await Promise.all(g.lines.map((line) => chunk(g.seg, line, g.rare)));
        g.lines.forEach((line, i) => {
          const t = texts[i];
          if (!holdsRuns(t.shown.slice(t.start), query)) return;
          if (found >= from && found < to) hits.push({ seg: g.seg, day: g.day, line, text: t });
          found++;
        });
        if (total < 0) say(counted(found, false));
      }
      if (!shown && found >= to) await show(total >= 0);
      if (total < 0) say(counted(found, false));
    }
    await show(true);
    say(counted(total >= 0 ? total : found, true));
  }

  const params = new URLSearchParams(location.search);
  const q = params.get("q") || "";
  const page = Math.max(1, parseInt(params.get("page") || "1", 10) || 1);
  $("q").value = q;
  if (q) {
    $("query").textContent = q;
    $("query").hidden = false;
    document.title = q + " – Search";
  }
  run(q, page).catch((e) => say(e.message)).finally(() => {
    performance.mark("korvane-done");
    document.body.dataset.done = "1";
  });
})();
</script>
</body>
</html>
)js";

}  // namespace

std::string searchPage() {
    // The shell has to come first, and nothing may be slipped in between its last line and the
    // script element it opens: "use strict" counts as a directive only while it is the first
    // statement of the script. With a declaration ahead of it, it would be a string without
    // effect, and the whole script would run in sloppy mode without any error to show it.
    std::string page(kHead);
    // The constants are declared ahead of the script's function because that function runs at
    // once, when the browser reaches its end. Parsing the query already calls charClass() and
    // fold(), and a query such as Über looks its first letter up in both tables. Were a const
    // declared further down, that lookup would throw a ReferenceError, since a const cannot be
    // read before its declaration has run.
    page += "const CHARS = ";
    // The script reads this as one flat array, three numbers to a row: first code point, last code
    // point, class. Class 1 joins a word, class 2 is a word by itself, and a code point in no row
    // separates words. find() is a binary search, so the rows must be sorted and must not overlap.
    // With a row 200, 210, 1, the code point 205 ends on that row and gives class 1, while 211
    // lands on the same row, fails the check against 210 and gives 0. ASCII is decided before the
    // table is looked at, so rows below 128 would have no effect.
    page += charRangesScript();
    // These constants stand outside the script's function, in the global scope that classic
    // scripts share. The index files are loaded as classic scripts too, so one that declared a
    // const named CHARS, FOLDS or BASE would stop with a SyntaxError before it could hand over its
    // data. They get by with a call of korvaneSearch().
    page += ";\nconst FOLDS = ";
    // Four numbers to a row here: first, last, distance, step. A row of 256, 302, 1, 2 turns 256
    // into 257 but leaves 257 alone, as 257 - 256 is no multiple of 2; that is how one row covers
    // capitals and small letters that alternate. The folded form is what segmentsWith() hashes and
    // what is compared with the stored keys, so it must match the folding the index was built
    // with. A key folded otherwise is simply not found, and the page reports 0 lines rather than
    // an error.
    page += foldRangesScript();
    // inflate() subtracts BASE from each character of a packed file, so it must be the value the
    // files were written with. Segments whose signature is unchanged are kept from earlier runs,
    // and the signature covers the logs' pages and kSearchFormat but not this base. A new base,
    // like a change of the tables, therefore needs a new kSearchFormat too, or old segments would
    // stay and be read wrongly by the new page.
    page += ";\nconst BASE = ";
    // A char16_t is promoted to int here, so the text is the decimal number 12288, where appending
    // the constant itself would add a single narrowed char. As an example of its use, the bytes
    // 0x41 0x42 are the bits 0x4241: the first character is 0x3000 + 0x4241 = 0x7241, and the
    // second, with only the zero top bit left, is 0x3000. Reading back, the first gives 0x41 and
    // keeps 7 bits, and the second completes 0x42. The highest character is 0x3000 + 0x7FFF =
    // 0xAFFF, below the surrogates, so each stands alone in the string.
    page += std::to_string(kScriptBase);
    // This semicolon cannot be left to JavaScript's automatic insertion. The script goes on with a
    // line break and an opening parenthesis, which would continue the expression: the number 12288
    // would be called as a function with the whole search as its argument, and the page would stop
    // with a TypeError before searching.
    page += ";";
    // The script shows hits from and up to (page - 1) * 100 and page * 100, so page 3 keeps those
    // numbered 200 to 299 from zero and only counts the earlier ones. It goes through the months
    // newest first. Where the total is known beforehand, as for one whole word without days, it
    // stops once the page is full; otherwise it shows the full page early, says "at least", and
    // reads on to get the exact count. The HTML parser ends a script at the first closing script
    // tag, even one inside a string or comment, so none may appear before the last.
    page += kScript;
    // The text is complete by now, with the script, body and html elements closed by the last
    // piece, so a caller can write it out without adding anything.
    return page;
}

}  // namespace korvane::site
