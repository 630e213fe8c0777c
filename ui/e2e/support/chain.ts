// A settlement chain for browser tests, answering the page's JSON-RPC endpoints (all four routes
// land here) and taking the test wallet's signed transactions: every raw transaction is decoded,
// mined at once into its own block with a successful receipt, and kept for the test to read.
//
//   const chain = new FakeChain();  await chain.route(page);  chain.transactions[0].to
import type { Page, Route } from 'playwright-core';
import {
  decodeFunctionData,
  encodeFunctionResult,
  keccak256,
  multicall3Abi,
  parseTransaction,
  toHex,
  type Hex,
  type TransactionSerializable,
} from 'viem';
import { settings } from '../../src/settings';

export interface MinedTransaction {
  hash: Hex;
  from: Hex;
  to: Hex | null | undefined;
  data: Hex | undefined;
  chainId: number | undefined;
  block: bigint;
}

export const RPC_CHAINS: Record<string, number> = {
  [settings.rpcArbitrum]: 42161,
  [settings.rpcArbitrumSepolia]: 421614,
  [settings.rpcEthereum]: 1,
  [settings.rpcSepolia]: 11155111,
};

export class FakeChain {
  block = 1000n;
  transactions: MinedTransaction[] = [];
  // eth_call answers by selector (first 4 bytes of the call data); unknown calls answer 0. The
  // multicall contract's batches are answered call by call from the same table, and its ETH
  // balance read answers what eth_getBalance does.
  calls: Record<string, Hex> = {};
  balance = 10n ** 18n;

  sendRaw(raw: Hex, from: Hex): Hex {
    const tx = parseTransaction(raw) as TransactionSerializable;
    const hash = keccak256(raw);
    this.block += 1n;
    this.transactions.push({ hash, from, to: tx.to, data: tx.data, chainId: tx.chainId, block: this.block });
    return hash;
  }

  answer(chainId: number, method: string, params: unknown[]): unknown {
    switch (method) {
      case 'eth_chainId':
        return toHex(chainId);
      case 'net_version':
        return String(chainId);
      case 'eth_blockNumber':
        return toHex(this.block);
      case 'eth_gasPrice':
      case 'eth_maxPriorityFeePerGas':
        return toHex(1_000_000n);
      case 'eth_estimateGas':
        return toHex(100_000n);
      case 'eth_getTransactionCount':
        return toHex(this.transactions.filter((t) => t.from.toLowerCase() === String(params[0]).toLowerCase()).length);
      case 'eth_getBalance':
        return toHex(this.balance);
      case 'eth_getCode':
        return '0x';
      case 'eth_call': {
        const data = String((params[0] as { data?: string; input?: string }).data ?? (params[0] as { input?: string }).input ?? '');
        return this.call(data as Hex);
      }
      case 'eth_getBlockByNumber':
        return {
          number: toHex(this.block),
          hash: keccak256(toHex(this.block)),
          parentHash: keccak256(toHex(this.block - 1n)),
          timestamp: toHex(Math.floor(Date.now() / 1000)),
          baseFeePerGas: toHex(1_000_000n),
          gasLimit: toHex(30_000_000n),
          gasUsed: '0x0',
          transactions: [],
        };
      case 'eth_getTransactionReceipt':
      case 'eth_getTransactionByHash': {
        const tx = this.transactions.find((t) => t.hash === params[0]);
        if (!tx) return null;
        const common = {
          transactionHash: tx.hash,
          hash: tx.hash,
          blockNumber: toHex(tx.block),
          blockHash: keccak256(toHex(tx.block)),
          transactionIndex: '0x0',
          from: tx.from,
          to: tx.to ?? null,
        };
        return method === 'eth_getTransactionReceipt'
          ? { ...common, status: '0x1', logs: [], gasUsed: toHex(50_000n), cumulativeGasUsed: toHex(50_000n), effectiveGasPrice: toHex(1_000_000n), contractAddress: null, logsBloom: `0x${'0'.repeat(512)}`, type: '0x2' }
          : { ...common, input: tx.data ?? '0x', value: '0x0', nonce: '0x0', gas: toHex(100_000n), type: '0x2', chainId: toHex(tx.chainId ?? 0) };
      }
      default:
        throw new Error(`method ${method} is not served by the test chain`);
    }
  }

  private call(data: Hex): Hex {
    const selector = data.slice(0, 10);
    const set = this.calls[selector];
    if (set !== undefined) return set;
    if (selector === AGGREGATE3 || selector === GET_ETH_BALANCE) {
      const decoded = decodeFunctionData({ abi: multicall3Abi, data });
      if (decoded.functionName === 'getEthBalance') {
        return encodeFunctionResult({ abi: multicall3Abi, functionName: 'getEthBalance', result: this.balance });
      }
      if (decoded.functionName === 'aggregate3') {
        const results = decoded.args[0].map((c) => ({ success: true, returnData: this.call(c.callData) }));
        return encodeFunctionResult({ abi: multicall3Abi, functionName: 'aggregate3', result: results });
      }
    }
    return `0x${'0'.repeat(64)}`;
  }

  async route(page: Page) {
    for (const [url, chainId] of Object.entries(RPC_CHAINS)) {
      await page.route(url, (route) => this.fulfil(route, chainId));
    }
  }

  private async fulfil(route: Route, chainId: number) {
    const request = route.request();
    if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
    const body = request.postDataJSON() as { id: number; method: string; params?: unknown[] } | { id: number; method: string; params?: unknown[] }[];
    const one = (r: { id: number; method: string; params?: unknown[] }) => {
      try {
        return { jsonrpc: '2.0', id: r.id, result: this.answer(chainId, r.method, r.params ?? []) };
      } catch (error) {
        return { jsonrpc: '2.0', id: r.id, error: { code: -32601, message: String(error) } };
      }
    };
    const answer = Array.isArray(body) ? body.map(one) : one(body);
    return route.fulfill({ status: 200, contentType: 'application/json', headers: CORS, body: JSON.stringify(answer) });
  }
}

// The multicall contract's batch (aggregate3) and ETH balance (getEthBalance) selectors.
const AGGREGATE3 = '0x82ad56cb';
const GET_ETH_BALANCE = '0x4d2301cc';

export const CORS = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Headers': '*',
  'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
};
