import { hashTypedData } from 'viem';
import { describe, expect, it } from 'vitest';
import { profileFor } from '../shell/network';
import { approveAgentAction, approveAgentTypedData } from './approveAgent';
import { splitSignature } from './hyperliquid';

const R = 'ab'.repeat(32);
const S = 'cd'.repeat(32);

describe('splitSignature', () => {
  const cases = [
    { name: '27 with 0x', sig: `0x${R}${S}1b`, v: 27 },
    { name: '27 without 0x', sig: `${R}${S}1b`, v: 27 },
    { name: '28', sig: `0x${R}${S}1c`, v: 28 },
    { name: 'recovery byte 0 becomes 27', sig: `0x${R}${S}00`, v: 27 },
    { name: 'recovery byte 1 becomes 28', sig: `0x${R}${S}01`, v: 28 },
  ];
  it.each(cases)('$name', ({ sig, v }) => {
    expect(splitSignature(sig)).toEqual({ r: `0x${R}`, s: `0x${S}`, v });
  });
});

describe('approveAgent typed data', () => {
  const agent = '0x00000000000000000000000000000000000000aa';
  it.each([
    { network: 'testnet' as const, chain: 'Testnet', id: '0x66eee', chainId: 421614 },
    { network: 'mainnet' as const, chain: 'Mainnet', id: '0xa4b1', chainId: 42161 },
  ])('carries the chain of $network in the domain, the message and the action', ({ network, chain, id, chainId }) => {
    const profile = profileFor(network);
    const typed = approveAgentTypedData(agent, 1700000000000, profile);
    expect(typed.domain.chainId).toBe(chainId);
    expect(typed.message).toEqual({ hyperliquidChain: chain, agentAddress: agent, agentName: '', nonce: 1700000000000n });
    expect(approveAgentAction(agent, 1700000000000, profile)).toEqual({
      type: 'approveAgent',
      hyperliquidChain: chain,
      signatureChainId: id,
      agentAddress: agent,
      agentName: '',
      nonce: 1700000000000,
    });
    // The struct hashes as "HyperliquidTransaction:ApproveAgent(string hyperliquidChain,address
    // agentAddress,string agentName,uint64 nonce)" under the user-signed domain.
    expect(hashTypedData(typed)).toMatch(/^0x[0-9a-f]{64}$/);
  });
});
