// The wallet dialog's look: the kit's dark theme in the page's colours, square corners.
import { darkTheme, type Theme } from '@rainbow-me/rainbowkit';

const base = darkTheme({
  accentColor: '#00FF9C',
  accentColorForeground: '#0A0A0F',
  borderRadius: 'none',
  fontStack: 'system',
  overlayBlur: 'small',
});

export const walletTheme: Theme = {
  ...base,
  colors: {
    ...base.colors,
    modalBackground: '#19191f',
    profileForeground: '#19191f',
    connectButtonBackground: '#19191f',
    downloadTopCardBackground: '#19191f',
    closeButtonBackground: '#1f1f26',
    connectButtonInnerBackground: '#1f1f26',
    actionButtonSecondaryBackground: '#1f1f26',
    menuItemBackground: '#1f1f26',
    modalText: '#CFDEE7',
    connectButtonText: '#CFDEE7',
    modalTextSecondary: '#8a9bae',
    closeButton: '#8a9bae',
    modalBorder: 'rgba(207, 222, 231, 0.08)',
    actionButtonBorder: 'rgba(207, 222, 231, 0.08)',
    actionButtonBorderMobile: 'rgba(207, 222, 231, 0.08)',
    generalBorder: 'rgba(207, 222, 231, 0.08)',
    generalBorderDim: 'rgba(207, 222, 231, 0.05)',
    accentColor: '#00FF9C',
    selectedOptionBorder: '#00FF9C',
    connectionIndicator: '#00FF9C',
    standby: '#ffb84d',
    error: '#ff716c',
    downloadBottomCardBackground: 'linear-gradient(60deg, #00FF9C, #00FC9A)',
  },
  fonts: { body: 'Inter, system-ui, -apple-system, sans-serif' },
  shadows: {
    ...base.shadows,
    dialog: '0 0 40px rgba(0, 229, 255, 0.05)',
    selectedOption: '0 0 12px rgba(0, 255, 156, 0.15)',
    selectedWallet: '0 0 12px rgba(0, 255, 156, 0.1)',
    connectButton: 'none',
    walletLogo: 'none',
  },
};
