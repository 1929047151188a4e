// A finished recording started from this window goes to the composer. The composer
// registers who takes it; the taker answers whether it did (not while a send runs).

type Taker = (path: string) => boolean;
let taker: Taker | null = null;

export function takeRecordings(fn: Taker): () => void {
  taker = fn;
  return () => {
    if (taker === fn) taker = null;
  };
}

export function offerRecording(path: string): boolean {
  return taker ? taker(path) : false;
}
