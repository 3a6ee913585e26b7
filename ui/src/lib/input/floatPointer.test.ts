// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { forwardFloatPointer, inDragRegion, type FloatInput } from './floatPointer';

function build(html: string) {
  document.body.innerHTML = html;
  return (id: string) => document.getElementById(id)!;
}

describe('inDragRegion', () => {
  it.each([
    ['<div data-drag-region="true"><button id="p">x</button></div>', false],
    ['<div data-drag-region="true" id="p"></div>', true],
    ['<div data-drag-region="" id="p"></div>', true],
    ['<div data-drag-region="true"><span id="p"></span></div>', false],
    ['<div data-drag-region="deep"><span><b id="p"></b></span></div>', true],
    ['<div data-drag-region="deep"><button><b id="p"></b></button></div>', false],
    ['<div data-drag-region="deep"><button data-drag-region="deep" id="p"></button></div>', true],
    ['<div data-drag-region="deep"><div data-drag-region="false"><i id="p"></i></div></div>', false],
    ['<div data-drag-region="deep"><div tabindex="-1"><i id="p"></i></div></div>', true],
    ['<div data-drag-region="deep"><div tabindex="0"><i id="p"></i></div></div>', false],
    ['<div data-drag-region="deep"><div role="Switch"><i id="p"></i></div></div>', false],
    ['<div><span id="p"></span></div>', false],
  ])('%s drags: %s', (html, drags) => {
    expect(inDragRegion(build(html)('p'))).toBe(drags);
  });
});

describe('forwardFloatPointer', () => {
  let dispose: (() => void) | null = null;
  afterEach(() => {
    dispose?.();
    dispose = null;
  });

  function setUp(html: string, hit: string) {
    const byId = build(html);
    const log: string[] = [];
    const starts: string[] = [];
    let now = 0;
    for (const type of [
      'pointerdown',
      'pointermove',
      'pointerup',
      'pointercancel',
      'mousedown',
      'mousemove',
      'mouseup',
      'click',
      'dblclick',
      'contextmenu',
      'auxclick',
    ]) {
      document.addEventListener(type, (e) => {
        const m = e as MouseEvent;
        log.push(
          `${type}@${(e.target as Element).id || (e.target as Element).tagName.toLowerCase()}:${m.detail}:${m.buttons}`,
        );
      });
    }
    let target = hit;
    const forwarder = forwardFloatPointer(document, {
      hitTest: () => byId(target),
      startMove: (id) => (starts.push(`move ${id}`), Promise.resolve(true)),
      startResize: (a) => (starts.push(`resize ${a.id} ${a.dx} ${a.dy} ${a.minW} ${a.minH}`), Promise.resolve(true)),
      now: () => now,
    });
    dispose = forwarder.dispose;
    const send = (kind: string, button = 0, x = 10, y = 10, id = 5) =>
      forwarder.handle({ kind, button, x, y, sx: x + 100, sy: y + 100, id } satisfies FloatInput);
    return {
      log,
      starts,
      send,
      at: (ms: number) => (now = ms),
      over: (id: string) => (target = id),
      byId,
    };
  }

  it('turns two quick left presses into click and dblclick, and slow ones into two clicks', () => {
    const t = setUp('<div id="row"><span id="a"></span></div>', 'a');
    t.send('down', 0, 10, 10);
    t.send('up', 0, 10, 10);
    t.at(450);
    t.send('down', 0, 13, 13);
    t.send('up', 0, 13, 13);
    expect(t.log).toEqual([
      'pointerdown@a:0:1',
      'mousedown@a:1:1',
      'pointerup@a:0:0',
      'mouseup@a:1:0',
      'click@a:1:0',
      'pointerdown@a:0:1',
      'mousedown@a:2:1',
      'pointerup@a:0:0',
      'mouseup@a:2:0',
      'click@a:2:0',
      'dblclick@a:2:0',
    ]);
    t.log.length = 0;
    t.at(1050);
    t.send('down');
    t.send('up');
    expect(t.log.filter((l) => l.startsWith('click') || l.startsWith('dblclick'))).toEqual(['click@a:1:0']);
  });

  it('clicks the nearest common ancestor when the release lands elsewhere, and right presses open the menu', () => {
    const t = setUp('<div id="row"><span id="a"></span><span id="b"></span></div>', 'a');
    t.send('down');
    t.over('b');
    t.send('move', 0, 20, 10, 0);
    t.send('up');
    expect(t.log.slice(-3)).toEqual(['pointerup@b:0:0', 'mouseup@b:1:0', 'click@row:1:0']);
    t.log.length = 0;
    t.at(5000);
    t.send('down', 2);
    t.send('up', 2);
    expect(t.log).toEqual([
      'pointerdown@b:0:2',
      'mousedown@b:1:2',
      'pointerup@b:0:0',
      'mouseup@b:1:0',
      'contextmenu@b:1:0',
    ]);
  });

  it('starts a native resize or move for a press on a grip or a drag region, dispatching nothing', () => {
    const t = setUp(
      '<div data-float-resize="1,-1" data-float-min="200,-5"><i id="grip"></i></div><header data-drag-region="deep"><b id="title"></b></header>',
      'grip',
    );
    t.send('down', 0, 10, 10, 7);
    t.send('move', 0, 30, 30, 0);
    t.send('up', 0, 30, 30, 7);
    t.over('title');
    t.send('down', 0, 10, 10, 8);
    t.send('up', 0, 10, 10, 8);
    expect(t.starts).toEqual(['resize 7 1 0 200 0', 'move 8']);
    expect(t.log).toEqual([]);
  });

  it('records pointer capture for the forwarded press and cancels a press whose release was lost', () => {
    const t = setUp('<div id="slider"></div><div id="other"></div>', 'slider');
    t.byId('slider').addEventListener('pointerdown', (e) => (e.target as Element).setPointerCapture(1));
    t.send('down');
    expect(t.byId('slider').hasPointerCapture(1)).toBe(true);
    t.over('other');
    t.send('move', 0, 50, 10, 0);
    t.send('cancel', 0, 0, 0, 0);
    expect(t.log.slice(2)).toEqual(['pointermove@slider:0:1', 'mousemove@slider:0:1', 'pointercancel@slider:0:0']);
  });
});
