// The page of velkaro-web: the points in a table that draws only the rows in view (a plant may
// have 65535), kept current from the server's live stream; the statistics every few seconds;
// the tail of the server's event log, from the same stream.
'use strict';

const ROW_HEIGHT = 22;        // as in style.css
const RESORT_MS = 1000;       // a table sorted by a changing column is sorted again this often
const STATISTICS_MS = 2000;
const FIRST_ROWS_MARK = 'velkaro:first-rows';

const pts = {
  n: 0, id: null, name: [], port: null, slave: null, kind: [], address: null, writable: null,
  unit: [], description: [],
  value: null, raw: null, quality: null, qtext: [], stamp: null, rowOf: new Int32Array(65536),
};
let order = new Int32Array(0);   // the rows shown, filtered and sorted
let sortKey = 'id', sortDir = 1, filterText = '';
let writesOn = false, loading = null, pending = [];
let loadedAt = { generation: 0, changes: 0 };   // the position of the values loaded
let drawQueued = false, resortDue = false, lastSort = 0, firstRowsMarked = false;
const $ = (id) => document.getElementById(id);

function setServer(up) {
  const b = $('server');
  b.textContent = up ? 'server up' : 'server down';
  b.className = 'badge ' + (up ? 'up' : 'down');
}

async function getJson(url) {
  const r = await fetch(url, { cache: 'no-store' });
  if (!r.ok) throw new Error(url + ': ' + r.status);
  return r.json();
}

// The whole plant again; stream news that comes meanwhile waits and is applied after it.
async function load() {
  if (loading) return loading;
  loading = (async () => {
    const c = await getJson('/api/points?form=columns');
    pts.n = c.id.length;
    pts.id = Uint16Array.from(c.id); pts.name = c.name; pts.kind = c.kind;
    pts.port = Int32Array.from(c.port); pts.slave = Int32Array.from(c.slave);
    pts.address = Int32Array.from(c.address); pts.writable = Uint8Array.from(c.writable, Number);
    pts.unit = c.unit; pts.description = c.description;
    // Raw values are up to 64 bits wide (a float's bit pattern); the page shows none of them.
    pts.value = Float64Array.from(c.value); pts.raw = Float64Array.from(c.raw);
    pts.quality = Uint16Array.from(c.quality); pts.qtext = c.quality_text;
    pts.stamp = Float64Array.from(c.timestamp, (t) => (t === null ? NaN : t));
    pts.rowOf.fill(-1);
    for (let i = 0; i < pts.n; i++) pts.rowOf[pts.id[i]] = i;
    setServer(c.server === 'up');
    $('count').textContent = pts.n + ' points';
    loadedAt = { generation: c.generation, changes: c.changes };
    refilter();
  })();
  try { await loading; } finally {
    loading = null;
    const news = pending; pending = [];
    news.forEach(apply);
  }
}

function apply(c) {
  // What the load already had: the news of a stream is the values when it was sent.
  if (c.generation !== loadedAt.generation || c.changes <= loadedAt.changes) return;
  for (let k = 0; k < c.id.length; k++) {
    const i = pts.rowOf[c.id[k]];
    if (i < 0) continue;
    pts.value[i] = c.value[k]; pts.raw[i] = c.raw[k]; pts.quality[i] = c.quality[k];
    pts.qtext[i] = c.quality_text[k];
    pts.stamp[i] = c.timestamp[k] === null ? NaN : c.timestamp[k];
  }
  if (sortKey === 'value' || sortKey === 'quality' || sortKey === 'age') resortDue = true;
  queueDraw();
}

function compare(key) {
  const num = { id: pts.id, port: pts.port, slave: pts.slave, address: pts.address,
                value: pts.value, quality: pts.quality, age: pts.stamp }[key];
  const dir = key === 'age' ? -sortDir : sortDir;   // the youngest first: the latest stamp
  if (num) {
    return (a, b) => {
      const x = num[a], y = num[b];
      if (x === y || (x !== x && y !== y)) return pts.id[a] - pts.id[b];
      if (x !== x) return 1;                          // never read: last
      if (y !== y) return -1;
      return (x < y ? -1 : 1) * dir;
    };
  }
  const text = { name: pts.name, unit: pts.unit, description: pts.description }[key] || pts.kind;
  return (a, b) => (text[a] < text[b] ? -dir : text[a] > text[b] ? dir : pts.id[a] - pts.id[b]);
}

function refilter() {
  const f = filterText;
  const rows = [];
  for (let i = 0; i < pts.n; i++) {
    if (!f || pts.name[i].toLowerCase().includes(f) || pts.kind[i].includes(f) ||
        pts.qtext[i].includes(f) || pts.description[i].toLowerCase().includes(f)) rows.push(i);
  }
  order = Int32Array.from(rows);
  resort();
}

function resort() {
  if (!(sortKey === 'id' && sortDir === 1)) order.sort(compare(sortKey));
  lastSort = performance.now();
  resortDue = false;
  $('spacer').style.height = order.length * ROW_HEIGHT + 'px';
  $('shown').textContent = order.length === pts.n ? '' : order.length + ' shown';
  queueDraw();
}

function queueDraw() {
  if (drawQueued) return;
  drawQueued = true;
  requestAnimationFrame(draw);
}

function ageText(stamp, now) {
  if (stamp !== stamp) return '';
  const s = Math.max(0, now - stamp);
  if (s < 60) return s.toFixed(1) + ' s';
  if (s < 3600) return (s / 60).toFixed(1) + ' min';
  if (s < 86400) return (s / 3600).toFixed(1) + ' h';
  return (s / 86400).toFixed(1) + ' d';
}

function valueText(v) {
  return Number.isInteger(v) ? String(v) : String(Math.round(v * 1e6) / 1e6);
}

const pool = [];   // rows of the table, reused as the view scrolls
function rowElement(k) {
  const body = $('rows').tBodies[0];
  while (pool.length <= k) {
    const tr = document.createElement('tr');
    for (let c = 0; c < 12; c++) tr.appendChild(document.createElement('td'));
    const button = document.createElement('button');
    button.type = 'button'; button.textContent = 'write'; button.className = 'write';
    tr.cells[11].appendChild(button);
    body.appendChild(tr);
    pool.push(tr);
  }
  return pool[k];
}

function setText(td, text) {
  if (td.textContent !== text) td.textContent = text;
}

function draw() {
  drawQueued = false;
  if (resortDue && performance.now() - lastSort >= RESORT_MS) resort();
  const view = $('viewport');
  const first = Math.floor(view.scrollTop / ROW_HEIGHT);
  const count = Math.min(order.length - first, Math.ceil(view.clientHeight / ROW_HEIGHT) + 1);
  $('rows').style.transform = 'translateY(' + first * ROW_HEIGHT + 'px)';
  const now = Date.now() / 1000;
  for (let k = 0; k < Math.max(count, 0); k++) {
    const i = order[first + k];
    const tr = rowElement(k);
    tr.hidden = false;
    tr.dataset.id = pts.id[i];
    const c = tr.cells;
    setText(c[0], String(pts.id[i])); setText(c[1], pts.name[i]);
    setText(c[2], String(pts.port[i])); setText(c[3], String(pts.slave[i]));
    setText(c[4], pts.kind[i].replace(/_/g, ' ')); setText(c[5], String(pts.address[i]));
    setText(c[6], valueText(pts.value[i])); setText(c[7], pts.unit[i]);
    setText(c[8], pts.qtext[i]);
    c[8].className = pts.quality[i] === 0 ? '' : 'bad';
    setText(c[9], ageText(pts.stamp[i], now));
    setText(c[10], pts.description[i]); c[10].title = pts.description[i];
    c[11].firstChild.hidden = !(writesOn && pts.writable[i]);
  }
  for (let k = Math.max(count, 0); k < pool.length; k++) pool[k].hidden = true;
  // The time to the first screen of rows, for the browser's tools and bench/web_page_bench.py.
  if (count > 0 && !firstRowsMarked) {
    performance.mark(FIRST_ROWS_MARK);
    firstRowsMarked = true;
  }
  if (resortDue) queueDraw();
}

function stream() {
  const es = new EventSource('/api/stream');
  es.addEventListener('reset', (e) => {
    setServer(JSON.parse(e.data).server === 'up');
    load().catch(() => setServer(false));
  });
  es.addEventListener('points', (e) => {
    const c = JSON.parse(e.data);
    if (loading) pending.push(c); else apply(c);
  });
  es.addEventListener('log', (e) => logNews(JSON.parse(e.data)));
  es.onerror = () => { $('server').textContent = 'reconnecting…'; $('server').className = 'badge'; };
}

// --- writes -------------------------------------------------------------------------------
let writeID = -1;
function openWrite(id) {
  writeID = id;
  const i = pts.rowOf[id];
  $('write-point').textContent = 'Point ' + id + ' (' + pts.name[i] + ')' +
    (pts.unit[i] ? ', in ' + pts.unit[i] : '') + ':';
  $('write-result').textContent = '';
  $('write').hidden = false;
  $('write-value').focus();
}

async function sendWrite(ev) {
  ev.preventDefault();
  const text = $('write-value').value.trim();
  const value = Number(text);
  if (text === '' || !Number.isFinite(value)) {
    $('write-result').textContent = 'not a number';
    return;
  }
  const headers = { 'Content-Type': 'application/json' };
  const token = $('write-token').value;
  if (token) headers.Authorization = 'Bearer ' + token;
  $('write-result').textContent = 'writing…';
  try {
    const r = await fetch('/api/write', { method: 'POST', headers, credentials: 'same-origin',
                                          body: JSON.stringify({ id: writeID, value }) });
    const j = await r.json();
    $('write-result').textContent = r.ok ? 'confirmed' : 'refused: ' + (j.reason || j.error);
  } catch (e) {
    $('write-result').textContent = 'failed: ' + e.message;
  }
}

// --- statistics ---------------------------------------------------------------------------
const ms = (s) => (s * 1000).toFixed(1);
function cells(tr, values) {
  for (const v of values) {
    const td = document.createElement('td');
    td.textContent = v;
    tr.appendChild(td);
  }
  return tr;
}
function exceptionsText(c) {
  const codes = Object.entries(c.exceptions_by_code).map(([k, n]) => k + ': ' + n).join(', ');
  return codes ? c.exceptions + ' (' + codes + ')' : String(c.exceptions);
}
function timesText(c) {
  return [c.response_last, c.response_min, c.response_max, c.response_mean].map(ms).join(' / ');
}

async function statistics() {
  try {
    const s = await getJson('/api/statistics');
    const ports = $('ports').tBodies[0], slaves = $('slaves').tBodies[0];
    ports.replaceChildren(...s.ports.map((p) => cells(document.createElement('tr'), [
      p.port, p.requests, p.good_answers, p.missed_answers, p.crc_errors, exceptionsText(p),
      p.dropped_frames, p.line_errors, timesText(p), p.passes, ms(p.pass_mean)])));
    slaves.replaceChildren(...s.slaves.map((x) => {
      const tr = document.createElement('tr');
      tr.dataset.port = x.port; tr.dataset.slave = x.slave;
      const state = x.online ? 'online' : 'offline' + (x.offline_since ? ' since ' + x.offline_since : '');
      cells(tr, [x.port, x.slave, state, x.requests, x.good_answers, x.missed_answers,
                 x.crc_errors, exceptionsText(x), timesText(x), x.last_good_answer || 'never']);
      tr.cells[2].className = x.online ? 'online' : 'offline';
      return tr;
    }));
  } catch (e) { /* the next round tries again */ }
  setTimeout(statistics, STATISTICS_MS);
}

// --- the event log ------------------------------------------------------------------------
const LOG_ROWS = 1000;   // as many as the server keeps
// The entries' texts come from the server's configuration (port and point names): they go into
// the page as text, never as markup.
function entryRow(e) {
  const tr = document.createElement('tr');
  tr.dataset.sequence = e.sequence;
  tr.className = e.priority;
  const when = e.timestamp === null ? '' : new Date(e.timestamp * 1000).toLocaleString();
  cells(tr, [when, e.priority, e.port === null ? '' : e.port, e.slave === null ? '' : e.slave, e.text]);
  if (e.time) tr.cells[0].title = e.time;
  return tr;
}
function logNews(news) {
  const body = $('entries').tBodies[0];
  if (news.reset) body.replaceChildren();
  // The newest on top.
  for (const e of news.entries) body.insertBefore(entryRow(e), body.firstChild);
  while (body.rows.length > LOG_ROWS) body.deleteRow(-1);
}

// --- the page -----------------------------------------------------------------------------
function setup() {
  $('viewport').addEventListener('scroll', queueDraw, { passive: true });
  window.addEventListener('resize', queueDraw);
  let filterTimer = 0;
  $('filter').addEventListener('input', () => {
    clearTimeout(filterTimer);
    filterTimer = setTimeout(() => { filterText = $('filter').value.trim().toLowerCase(); refilter(); }, 150);
  });
  for (const th of document.querySelectorAll('#points th[data-key]')) {
    th.addEventListener('click', () => {
      const key = th.dataset.key;
      sortDir = key === sortKey ? -sortDir : 1;
      sortKey = key;
      for (const o of document.querySelectorAll('#points th')) o.className = o === th ? (sortDir > 0 ? 'asc' : 'desc') : (o.classList.contains('act') ? 'act' : '');
      refilter();
    });
  }
  $('rows').addEventListener('click', (e) => {
    if (e.target.classList.contains('write')) openWrite(Number(e.target.closest('tr').dataset.id));
  });
  $('write').addEventListener('submit', sendWrite);
  $('write-cancel').addEventListener('click', () => { $('write').hidden = true; });
  for (const b of document.querySelectorAll('nav button')) {
    b.addEventListener('click', () => {
      for (const o of document.querySelectorAll('nav button')) {
        o.classList.toggle('on', o === b);
        $(o.dataset.tab).hidden = o !== b;
      }
      queueDraw();
    });
  }
  setInterval(queueDraw, 1000);   // the ages grow
}

setup();
getJson('/api/info').then((info) => {
  writesOn = info.writes;
  $('writes-state').textContent = writesOn ? '' : 'writes are off';
  queueDraw();
}).catch(() => {});
stream();
statistics();
