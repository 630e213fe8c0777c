// The update banner beside the dashboard's routes. It checks for application updates once its own
// work lands; until then it draws nothing.
export function UpdateBanner() {
  return null;
}
