import { hashTypedData } from 'viem';
import { privateKeyToAccount } from 'viem/accounts';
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

// The back end's user-signed approval test pins the same digests and signatures: the page's typed
// data and the back end's agree byte for byte.
describe('approveAgent against the back end', () => {
  const key = privateKeyToAccount('0x0123456789012345678901234567890123456789012345678901234567890123');
  const agent = '0x5e9ee1089755c3435139848e47e6635505d5a13a';
  it.each([
    {
      network: 'testnet' as const,
      digest: '0xac29ba7461823bad6b5e24ec98c2089135e5aa3ec14e7e5a8e50e9bbf965cd95',
      signature:
        '0x92835c1d0e54bafee2cf6134d1d04a6023778a0a5eabac00c464f040912041b03bc7e66258ccd3aaf0e37f91fe0ca669a5b310bbe8d45612d4a21f83b453470f1c',
    },
    {
      network: 'mainnet' as const,
      digest: '0x825aac7c2eb898aca52f64dab78e2fe86f3add50ee6e7b19e8d48c1e8eeb3b64',
      signature:
        '0x018ee0cee1a08cbe3bf7650e5c0b3f6570e82433a7419a8dc90f3029c2e4fa9a0765c12205b4d6546e52220d4172b83ec304eadf8b04330fde676933538b3e821c',
    },
  ])('$network', async ({ network, digest, signature }) => {
    const typed = approveAgentTypedData(agent, 1687816341423, profileFor(network));
    expect(hashTypedData(typed)).toBe(digest);
    expect(await key.signTypedData(typed)).toBe(signature);
  });
});
