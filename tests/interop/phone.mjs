// A phone for the sync tests, built on Node.js's own crypto and HTTP client only.
//
//   node phone.mjs <pairing-uri> <mode> <data.json>
//
// Reads the pairing URI, probes the endpoint with GET, posts its hosts and snippets (from data.json:
// {"from":…, "hosts":[…], "snippets":[…]}) sealed towards the computer, and prints one JSON line:
// {"probe":<status>,"status":<status>,"payload":<the computer's opened answer or null>,"error":<text or null>}.
// Modes: "normal"; "tamper" (one bit of the box flipped); "v1" and "v3" (another envelope version).
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';

const [uri, mode, dataFile] = process.argv.slice(2);

function parseUri(text) {
  const prefix = 'blsync://v2?';
  if (!text.startsWith(prefix)) throw new Error(`not a pairing URI: ${text}`);
  const params = Object.fromEntries(text.slice(prefix.length).split('&').map((kv) => {
    const at = kv.indexOf('=');
    return [kv.slice(0, at), kv.slice(at + 1)];
  }));
  return {
    addresses: params.a ? params.a.split(',') : [],
    port: Number(params.p),
    id: params.i,
    key: Buffer.from(params.k, 'base64url'),
  };
}

const aad = (id, direction) => Buffer.from(`bl-sync-v2|${id}|${direction}`, 'utf8');
const envelopeKey = (key, salt) =>
  Buffer.from(crypto.hkdfSync('sha256', key, salt, Buffer.from('brisklane-sync-v2', 'utf8'), 32));

function seal(payload, key, id) {
  const salt = crypto.randomBytes(16);
  const nonce = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('aes-256-gcm', envelopeKey(key, salt), nonce);
  cipher.setAAD(aad(id, 'p2d'));
  const ciphertext = Buffer.concat([cipher.update(JSON.stringify(payload), 'utf8'), cipher.final()]);
  const box = Buffer.concat([nonce, ciphertext, cipher.getAuthTag()]);
  return { v: 2, salt: salt.toString('base64url'), box: box.toString('base64url') };
}

function open(text, key, id) {
  const envelope = JSON.parse(text);
  if (envelope.v !== 2) throw new Error('unsupported version');
  const salt = Buffer.from(envelope.salt, 'base64url');
  const box = Buffer.from(envelope.box, 'base64url');
  const decipher = crypto.createDecipheriv('aes-256-gcm', envelopeKey(key, salt), box.subarray(0, 12));
  decipher.setAAD(aad(id, 'd2p'));
  decipher.setAuthTag(box.subarray(box.length - 16));
  const plain = Buffer.concat([decipher.update(box.subarray(12, box.length - 16)), decipher.final()]);
  return JSON.parse(plain.toString('utf8'));
}

function request(host, port, method, path, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host, port, method, path, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString('utf8') }));
    });
    req.on('error', reject);
    if (body !== undefined) {
      req.setHeader('Content-Type', 'application/json');
      req.end(body);
    } else {
      req.end();
    }
  });
}

const out = { probe: null, status: null, payload: null, error: null };
try {
  const pairing = parseUri(uri);
  if (pairing.key.length !== 32 || pairing.id.length !== 16) throw new Error('bad key or id length');
  const host = pairing.addresses[0];
  const path = `/s/${pairing.id}`;
  out.probe = (await request(host, pairing.port, 'GET', path)).status;

  const data = JSON.parse(fs.readFileSync(dataFile, 'utf8'));
  const payload = {
    v: 2, from: data.from, createdAt: new Date().toISOString(),
    hosts: data.hosts, snippets: data.snippets, forwards: [],
  };
  const envelope = seal(payload, pairing.key, pairing.id);
  if (mode === 'tamper') {
    const box = Buffer.from(envelope.box, 'base64url');
    box[20] ^= 0x01;
    envelope.box = box.toString('base64url');
  } else if (mode === 'v1' || mode === 'v3') {
    envelope.v = Number(mode.slice(1));
  }
  const answer = await request(host, pairing.port, 'POST', path, JSON.stringify(envelope));
  out.status = answer.status;
  if (answer.status === 200) out.payload = open(answer.body, pairing.key, pairing.id);
} catch (e) {
  out.error = String(e && e.message ? e.message : e);
}
process.stdout.write(JSON.stringify(out) + '\n');
