// Decrypts a vault file with Node's own AES-256-GCM, independent of the application's crypto code.
// Usage: node decrypt_vault.mjs <base64 key> <vault.bin>; prints the plaintext.
import { createDecipheriv } from 'node:crypto';
import { readFileSync } from 'node:fs';

const [keyBase64, path] = process.argv.slice(2);
const file = readFileSync(path);
const nonce = file.subarray(0, 12);
const tag = file.subarray(file.length - 16);
const decipher = createDecipheriv('aes-256-gcm', Buffer.from(keyBase64, 'base64'), nonce);
decipher.setAuthTag(tag);
const plain = Buffer.concat([decipher.update(file.subarray(12, file.length - 16)), decipher.final()]);
process.stdout.write(plain);
