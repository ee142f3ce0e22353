// Uploads one file through the page's own bridge script as a browser page runs it: the
// script is fetched from the program and the form is a FormData with the file as a Blob.
// Prints {"value": ...} or {"error": message}, what the page gets to show.
// Arguments: page base address, token, request record (JSON), params text, file name,
// and the file's path or, for a file of zeros, its size.
import { readFile } from 'node:fs/promises';

const [base, token, record, params, name, source] = process.argv.slice(2);
const script = await (await fetch(`${base}/__velmora/bridge.js?token=${token}`)).text();
globalThis.window = { location: { search: `?token=${token}` } };
const fetchHere = globalThis.fetch;
globalThis.fetch = (path, options) => fetchHere(base + path, options);
new Function(script)();
const bytes = /^\d+$/.test(source) ? new Uint8Array(Number(source)) : await readFile(source);
const form = new FormData();
form.append('params', params);
form.append('file', new Blob([bytes]), name);
try {
  console.log(JSON.stringify({ value: await window.__velmora.upload(JSON.parse(record), form) }));
} catch (e) {
  console.log(JSON.stringify({ error: e.message }));
}
