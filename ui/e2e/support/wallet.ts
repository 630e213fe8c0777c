// The user's wallet in browser tests: an EIP-1193 provider injected into the page (window.ethereum,
// also announced by EIP-6963) whose requests are answered in the test process with a throw-away key
// made for the test run. Connection, chain switches, typed-data signatures and transactions run for
// real: signatures come from viem's account, transactions are signed and handed to the test chain.
//
//   const wallet = new TestWallet(chain, 1);  await wallet.inject(page);  wallet.address
import type { Page } from 'playwright-core';
import { generatePrivateKey, privateKeyToAccount, type PrivateKeyAccount } from 'viem/accounts';
import { hexToBigInt, toHex, type Hex } from 'viem';
import type { FakeChain } from './chain';

interface RpcError {
  code: number;
  message: string;
}

export class TestWallet {
  readonly account: PrivateKeyAccount = privateKeyToAccount(generatePrivateKey());
  authorized = false;
  // A user who refuses chain switches, or signature requests.
  refuseSwitch = false;
  refuseSign = false;
  requests: { method: string; params: unknown[] }[] = [];
  private page: Page | null = null;
  private nonce = 0;

  constructor(
    private readonly chain: FakeChain,
    public chainId: number,
  ) {}

  get address(): Hex {
    return this.account.address;
  }

  async inject(page: Page) {
    this.page = page;
    await page.exposeBinding('__velmoraWallet', async (_source, method: string, params: unknown[]) => {
      try {
        return { result: await this.handle(method, params) };
      } catch (error) {
        const e = error as Partial<RpcError>;
        return { error: { code: e.code ?? -32603, message: e.message ?? String(error) } };
      }
    });
    await page.addInitScript(() => {
      type Listener = (payload: unknown) => void;
      const listeners = new Map<string, Set<Listener>>();
      const w = window as unknown as {
        __velmoraWallet: (method: string, params: unknown[]) => Promise<{ result?: unknown; error?: RpcError }>;
        ethereum?: unknown;
      };
      const provider = {
        isVelmoraTestWallet: true,
        async request({ method, params }: { method: string; params?: unknown[] }) {
          const answer = await w.__velmoraWallet(method, params ?? []);
          if (answer.error) throw Object.assign(new Error(answer.error.message), { code: answer.error.code });
          return answer.result;
        },
        on(event: string, fn: Listener) {
          if (!listeners.has(event)) listeners.set(event, new Set());
          listeners.get(event)!.add(fn);
          return provider;
        },
        removeListener(event: string, fn: Listener) {
          listeners.get(event)?.delete(fn);
          return provider;
        },
        __emit(event: string, payload: unknown) {
          for (const fn of listeners.get(event) ?? []) fn(payload);
        },
      };
      w.ethereum = provider;
      const info = {
        uuid: '6d1c3f6e-5b1a-4c11-9a3e-7a1e0c0ffee0',
        name: 'Velmora Test Wallet',
        icon: 'data:image/svg+xml,%3Csvg xmlns="http://www.w3.org/2000/svg" width="8" height="8"/%3E',
        rdns: 'invalid.velmora.testwallet',
      };
      const announce = () =>
        window.dispatchEvent(new CustomEvent('eip6963:announceProvider', { detail: Object.freeze({ info, provider }) }));
      window.addEventListener('eip6963:requestProvider', announce);
      announce();
    });
  }

  private emit(event: string, payload: unknown) {
    void this.page?.evaluate(
      ([e, p]) => (window as unknown as { ethereum: { __emit(e: string, p: unknown): void } }).ethereum.__emit(e, p),
      [event, payload] as const,
    );
  }

  // The wallet closes the connection from its side (the user disconnected the site).
  disconnect() {
    this.authorized = false;
    this.emit('accountsChanged', []);
  }

  async handle(method: string, params: unknown[]): Promise<unknown> {
    this.requests.push({ method, params });
    switch (method) {
      case 'eth_requestAccounts':
        this.authorized = true;
        return [this.address];
      case 'eth_accounts':
        return this.authorized ? [this.address] : [];
      case 'eth_chainId':
        return toHex(this.chainId);
      case 'wallet_requestPermissions':
        this.authorized = true;
        return [{ parentCapability: 'eth_accounts' }];
      case 'wallet_getPermissions':
        return this.authorized ? [{ parentCapability: 'eth_accounts' }] : [];
      case 'wallet_revokePermissions':
        this.authorized = false;
        return null;
      case 'wallet_switchEthereumChain': {
        if (this.refuseSwitch) throw { code: 4001, message: 'User rejected the request.' };
        const target = Number(hexToBigInt((params[0] as { chainId: Hex }).chainId));
        this.chainId = target;
        this.emit('chainChanged', toHex(target));
        return null;
      }
      case 'eth_signTypedData_v4': {
        this.requireAuthorized(String(params[0]));
        if (this.refuseSign) throw { code: 4001, message: 'User rejected the request.' };
        const typed = JSON.parse(String(params[1]));
        const { EIP712Domain: _domain, ...types } = typed.types;
        return this.account.signTypedData({ domain: typed.domain, types, primaryType: typed.primaryType, message: typed.message });
      }
      case 'personal_sign':
        this.requireAuthorized(String(params[1]));
        return this.account.signMessage({ message: { raw: params[0] as Hex } });
      case 'eth_sendTransaction': {
        const tx = params[0] as { from: string; to: Hex; data?: Hex; value?: Hex; gas?: Hex };
        this.requireAuthorized(tx.from);
        const raw = await this.account.signTransaction({
          chainId: this.chainId,
          to: tx.to,
          data: tx.data,
          value: tx.value ? hexToBigInt(tx.value) : 0n,
          gas: tx.gas ? hexToBigInt(tx.gas) : 200_000n,
          nonce: this.nonce++,
          maxFeePerGas: 2_000_000n,
          maxPriorityFeePerGas: 1_000_000n,
          type: 'eip1559',
        });
        return this.chain.sendRaw(raw, this.address);
      }
      default:
        return this.chain.answer(this.chainId, method, params);
    }
  }

  private requireAuthorized(from: string) {
    if (!this.authorized || from.toLowerCase() !== this.address.toLowerCase()) {
      throw { code: 4100, message: 'The requested account has not been authorized by the user.' };
    }
  }
}
