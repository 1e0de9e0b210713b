// The alert sounds, played through one shared audio context.

import { audioEnabled, soundType, soundVolume } from './state.js';

// Alert sounds.
const soundDefinitions = {
    beep: { frequency: 880, duration: 0.15, type: 'sine', decay: false, count: 1 },
    chime: { frequency: 1200, duration: 0.3, type: 'sine', decay: true, count: 1 },
    ding: { frequency: 1000, duration: 0.1, type: 'triangle', decay: false, count: 1 },
    blip: { frequency: 600, duration: 0.08, type: 'square', decay: false, count: 1 },
    alert: { frequency: 440, duration: 0.2, type: 'sawtooth', decay: false, count: 2 },
};

export let sharedAudioCtx = null;

export function playAlertSound() {
    if (!audioEnabled) {
        return;
    }
    const sound = Object.hasOwn(soundDefinitions, soundType) ? soundDefinitions[soundType] : soundDefinitions.beep;
    whenAudioRuns(() => {
        playTone(getAudioContext(), sound);
        for (let i = 1; i < sound.count; i++) {
            setTimeout(() => {
                const ctx = getAudioContext();
                if (ctx.state === 'running') {
                    playTone(ctx, sound);
                }
            }, i * (sound.duration * 1000 + 50));
        }
    });
}

// A tone given to a context that is not running is neither played nor freed:
// with no audio output the context stays suspended for good and every alert
// would add its nodes for the life of the page, and a context that starts at
// last would sound them all at once. So tones go only to a running context;
// one sound may wait for a start that comes at once.
const AUDIO_START_WAIT_MS = 500;
let soundAwaitingAudio = false;

function whenAudioRuns(play) {
    const ctx = getAudioContext();
    if (ctx.state === 'running') {
        play();
        return;
    }
    if (soundAwaitingAudio) {
        return;
    }
    soundAwaitingAudio = true;
    const asked = performance.now();
    ctx.resume().then(() => {
        soundAwaitingAudio = false;
        if (ctx.state === 'running' && performance.now() - asked <= AUDIO_START_WAIT_MS) {
            play();
        }
    }, () => {
        soundAwaitingAudio = false;
    });
}

export function testSound() {
    playAlertSound();
}

function getAudioContext() {
    if (!sharedAudioCtx || sharedAudioCtx.state === 'closed') {
        sharedAudioCtx = new AudioContext();
    }
    if (sharedAudioCtx.state === 'suspended') {
        sharedAudioCtx.resume().catch(() => {});
    }
    return sharedAudioCtx;
}

function playTone(ctx, sound) {
    const now = ctx.currentTime;
    const oscillator = ctx.createOscillator();
    const gain = ctx.createGain();
    oscillator.connect(gain);
    gain.connect(ctx.destination);
    oscillator.frequency.value = sound.frequency;
    oscillator.type = sound.type;
    gain.gain.value = soundVolume;
    oscillator.start(now);
    const end = now + sound.duration;
    if (sound.decay) {
        gain.gain.setValueAtTime(soundVolume, now);
        gain.gain.exponentialRampToValueAtTime(0.001, end);
    } else {
        gain.gain.setValueAtTime(soundVolume, end - 0.02);
        gain.gain.exponentialRampToValueAtTime(0.001, end);
    }
    oscillator.stop(end);
}
