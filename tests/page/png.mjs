// Reads the driver's screenshots: 8-bit RGB or RGBA PNGs, not interlaced,
// which is what WebKitWebDriver writes. Enough to ask what colour the engine
// actually painted at a point, which no computed style can tell.

import { inflateSync } from 'node:zlib';

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function paeth(a, b, c) {
    const p = a + b - c;
    const pa = Math.abs(p - a);
    const pb = Math.abs(p - b);
    const pc = Math.abs(p - c);
    if (pa <= pb && pa <= pc) {
        return a;
    }
    return pb <= pc ? b : c;
}

export function decodePng(png) {
    if (!png.subarray(0, 8).equals(SIGNATURE)) {
        throw new Error('not a PNG');
    }
    let width = 0;
    let height = 0;
    let channels = 0;
    const data = [];
    for (let pos = 8; pos + 8 <= png.length;) {
        const length = png.readUInt32BE(pos);
        const type = png.toString('latin1', pos + 4, pos + 8);
        const body = png.subarray(pos + 8, pos + 8 + length);
        if (type === 'IHDR') {
            width = body.readUInt32BE(0);
            height = body.readUInt32BE(4);
            const [depth, colour, , , interlace] = body.subarray(8, 13);
            channels = { 2: 3, 6: 4 }[colour];
            if (depth !== 8 || !channels || interlace !== 0) {
                throw new Error(`PNG of depth ${depth}, colour type ${colour}, interlace ${interlace} is not read here`);
            }
        } else if (type === 'IDAT') {
            data.push(body);
        }
        pos += 12 + length;
    }
    const raw = inflateSync(Buffer.concat(data));
    const stride = width * channels;
    const pixels = Buffer.alloc(stride * height);
    for (let y = 0; y < height; y++) {
        const filter = raw[y * (stride + 1)];
        const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        const out = y * stride;
        for (let x = 0; x < stride; x++) {
            const a = x >= channels ? pixels[out + x - channels] : 0;
            const b = y > 0 ? pixels[out - stride + x] : 0;
            const c = x >= channels && y > 0 ? pixels[out - stride + x - channels] : 0;
            const predictor = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter];
            pixels[out + x] = (line[x] + predictor) & 0xff;
        }
    }
    return {
        width,
        height,
        // [r, g, b] at a pixel.
        at(x, y) {
            const i = (y * width + x) * channels;
            return [pixels[i], pixels[i + 1], pixels[i + 2]];
        },
    };
}
