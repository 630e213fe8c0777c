// Whether a cut-corner button shows its keyboard focus: the share of dark pixels in the band 2 to
// 4 px inside the button's top and bottom edges (away from the cut corner). The focus outline of
// such a button is drawn inside its box in the page's dark colour, since the clip hides anything
// outside; on the bright gradient the band is dark only while the outline is there.
//
//   expect(await edgeDarkness(page, button)).toBeGreaterThan(0.9);
import type { Locator, Page } from 'playwright-core';

export async function edgeDarkness(page: Page, button: Locator): Promise<number> {
  const box = (await button.boundingBox())!;
  const shot = await page.screenshot({ clip: box, type: 'png' });
  return page.evaluate(async (png) => {
    const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
    const image = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(image.width, image.height);
    const context = canvas.getContext('2d')!;
    context.drawImage(image, 0, 0);
    const { data, width, height } = context.getImageData(0, 0, image.width, image.height);
    let dark = 0;
    let all = 0;
    for (const y of [2, 3, height - 4, height - 3]) {
      for (let x = 16; x < width - 16; x++) {
        const o = (y * width + x) * 4;
        all++;
        if (data[o]! + data[o + 1]! + data[o + 2]! < 120) dark++;
      }
    }
    return dark / all;
  }, shot.toString('base64'));
}

// Presses Tab until `button` has the focus (at most `presses` times).
export async function tabTo(page: Page, button: Locator, presses = 30): Promise<void> {
  for (let i = 0; i < presses && !(await button.evaluate((e) => e === document.activeElement)); i++) {
    await page.keyboard.press('Tab');
  }
}
