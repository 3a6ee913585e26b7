import { describe, expect, it } from 'vitest';
import { kAckBytes, TerminalFlow } from './terminalFlow';

function flowWithAcks() {
  const acks: [string, number][] = [];
  return { acks, flow: new TerminalFlow((id, bytes) => acks.push([id, bytes])) };
}

describe('the page acknowledging terminal output', () => {
  it('follows a terminal at once and acknowledges what it wrote in steps of kAckBytes, all of it', () => {
    const { acks, flow } = flowWithAcks();
    flow.follow('t1');
    flow.follow('t1');
    expect(acks).toEqual([['t1', 0]]);
    flow.written('t1', kAckBytes - 1);
    expect(acks).toEqual([['t1', 0]]);
    flow.written('t1', 10);
    flow.written('t1', kAckBytes * 3);
    flow.written('t1', 5);
    expect(acks).toEqual([
      ['t1', 0],
      ['t1', kAckBytes + 9],
      ['t1', kAckBytes * 3],
    ]);
  });

  it('keeps each terminal apart and forgets one that ended or that it never followed', () => {
    const { acks, flow } = flowWithAcks();
    flow.follow('t1');
    flow.follow('t2');
    flow.written('other', kAckBytes * 2);
    flow.written('t1', kAckBytes / 2);
    flow.written('t2', kAckBytes);
    flow.ended('t1');
    flow.written('t1', kAckBytes);
    expect(acks).toEqual([
      ['t1', 0],
      ['t2', 0],
      ['t2', kAckBytes],
    ]);
  });

  it('follows its terminals again on a new connection, counting from there', () => {
    const { acks, flow } = flowWithAcks();
    flow.follow('t1');
    flow.follow('t2');
    flow.written('t1', kAckBytes - 1);
    acks.length = 0;
    flow.followAgain();
    flow.written('t1', 1);
    expect(acks).toEqual([
      ['t1', 0],
      ['t2', 0],
    ]);
  });
});
