// The exchange's agent approval as the user's wallet signs it: the EIP-712 domain, the one struct
// "HyperliquidTransaction:ApproveAgent" and the action that goes to "/exchange" with the signature.
// The typed data is the back end's user-signed approval field for field (same domain, same struct,
// the empty agent name); the signed message and the action carry the same nonce.
//
//   const typed = approveAgentTypedData(agent, nonce);  await signTypedDataAsync(typed);
//   await submitExchangeAction(approveAgentAction(agent, nonce), nonce, splitSignature(sig));
import type { NetworkProfile } from '../shell/network';
import { networkProfile } from '../shell/network';

export const APPROVE_AGENT_PRIMARY_TYPE = 'HyperliquidTransaction:ApproveAgent';

export function approveAgentDomain(profile: NetworkProfile = networkProfile) {
  return {
    name: 'HyperliquidSignTransaction',
    version: '1',
    chainId: profile.signatureChainIdDecimal,
    verifyingContract: '0x0000000000000000000000000000000000000000',
  } as const;
}

export const approveAgentTypes = {
  [APPROVE_AGENT_PRIMARY_TYPE]: [
    { name: 'hyperliquidChain', type: 'string' },
    { name: 'agentAddress', type: 'address' },
    { name: 'agentName', type: 'string' },
    { name: 'nonce', type: 'uint64' },
  ],
} as const;

export function approveAgentTypedData(agentAddress: string, nonce: number, profile: NetworkProfile = networkProfile) {
  return {
    domain: approveAgentDomain(profile),
    types: approveAgentTypes,
    primaryType: APPROVE_AGENT_PRIMARY_TYPE,
    message: {
      hyperliquidChain: profile.hlChainName,
      agentAddress: agentAddress as `0x${string}`,
      agentName: '',
      nonce: BigInt(nonce),
    },
  } as const;
}

export function approveAgentAction(agentAddress: string, nonce: number, profile: NetworkProfile = networkProfile) {
  return {
    type: 'approveAgent',
    hyperliquidChain: profile.hlChainName,
    signatureChainId: profile.signatureChainId,
    agentAddress,
    agentName: '',
    nonce,
  };
}
