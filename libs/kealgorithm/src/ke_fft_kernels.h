/* The passes of the complex transform on split real and imaginary arrays.
 * Included by ke_fft.c once per instruction set: KE_KERNEL(name) names the
 * functions and KE_KERNEL_TARGET gives their target attribute. Four
 * butterflies run side by side in one vector; loads and stores are
 * unaligned. */

/* Blocks of 2q become blocks of 4q (two radix-2 stages). */
static KE_KERNEL_TARGET void KE_KERNEL(radix4_pass)(double* restrict re, double* restrict im, uint32_t len,
                                                     uint32_t q, const _TKeFftPassTwiddles* tw)
{
    for (uint32_t b = 0; b < len; b += 4 * q) {
        double *r0 = re + b, *r1 = r0 + q, *r2 = r1 + q, *r3 = r2 + q;
        double *i0 = im + b, *i1 = i0 + q, *i2 = i1 + q, *i3 = i2 + q;
        uint32_t j = 0;
        for (; j + 4 <= q; j += 4) {
            const ke_v4 w1r = ke_load(tw->w1r + j), w1i = ke_load(tw->w1i + j);
            const ke_v4 w2r = ke_load(tw->w2r + j), w2i = ke_load(tw->w2i + j);
            const ke_v4 x0r = ke_load(r0 + j), x0i = ke_load(i0 + j);
            const ke_v4 x1r = ke_load(r1 + j), x1i = ke_load(i1 + j);
            const ke_v4 x2r = ke_load(r2 + j), x2i = ke_load(i2 + j);
            const ke_v4 x3r = ke_load(r3 + j), x3i = ke_load(i3 + j);
            const ke_v4 t1r = w1r * x1r - w1i * x1i, t1i = w1r * x1i + w1i * x1r;
            const ke_v4 t3r = w1r * x3r - w1i * x3i, t3i = w1r * x3i + w1i * x3r;
            const ke_v4 ar = x0r + t1r, ai = x0i + t1i, br = x0r - t1r, bi = x0i - t1i;
            const ke_v4 cr = x2r + t3r, ci = x2i + t3i, dr = x2r - t3r, di = x2i - t3i;
            const ke_v4 ucr = w2r * cr - w2i * ci, uci = w2r * ci + w2i * cr;
            const ke_v4 udr = w2r * di + w2i * dr, udi = w2i * di - w2r * dr; /* -i W d */
            ke_store(r0 + j, ar + ucr);
            ke_store(i0 + j, ai + uci);
            ke_store(r2 + j, ar - ucr);
            ke_store(i2 + j, ai - uci);
            ke_store(r1 + j, br + udr);
            ke_store(i1 + j, bi + udi);
            ke_store(r3 + j, br - udr);
            ke_store(i3 + j, bi - udi);
        }
        for (; j < q; ++j) {
            const double w1r = tw->w1r[j], w1i = tw->w1i[j], w2r = tw->w2r[j], w2i = tw->w2i[j];
            const double t1r = w1r * r1[j] - w1i * i1[j], t1i = w1r * i1[j] + w1i * r1[j];
            const double t3r = w1r * r3[j] - w1i * i3[j], t3i = w1r * i3[j] + w1i * r3[j];
            const double ar = r0[j] + t1r, ai = i0[j] + t1i, br = r0[j] - t1r, bi = i0[j] - t1i;
            const double cr = r2[j] + t3r, ci = i2[j] + t3i, dr = r2[j] - t3r, di = i2[j] - t3i;
            const double ucr = w2r * cr - w2i * ci, uci = w2r * ci + w2i * cr;
            const double udr = w2r * di + w2i * dr, udi = w2i * di - w2r * dr;
            r0[j] = ar + ucr;
            i0[j] = ai + uci;
            r2[j] = ar - ucr;
            i2[j] = ai - uci;
            r1[j] = br + udr;
            i1[j] = bi + udi;
            r3[j] = br - udr;
            i3[j] = bi - udi;
        }
    }
}

/* The split of the complex spectrum Z (split arrays) into the spectrum X of
 * the real series (interleaved, n = 2m values):
 *   X[k] = E_k + W_n^k O_k, E_k = (Z_k + conj Z_(m-k))/2, O_k = (Z_k - conj Z_(m-k))/(2i).
 * X[k] and X[m-k] come from the same pair (E_(m-k) = conj E_k,
 * O_(m-k) = conj O_k, W^(m-k) = -conj W^k); X[n-k] = conj X[k]. */
static KE_KERNEL_TARGET void KE_KERNEL(split_spectrum)(const double* restrict re, const double* restrict im,
                                                        uint32_t m, const double* restrict wr,
                                                        const double* restrict wi, _TKeComplex* restrict out)
{
    const uint32_t n = 2 * m;
    double* o = (double*)out;
    o[0] = re[0] + im[0];
    o[1] = 0.0;
    o[2 * m] = re[0] - im[0];
    o[2 * m + 1] = 0.0;
    uint32_t k = 1;
    /* Four bins k..k+3 and their partners m-k..m-k-3 at once, while the two
     * runs stay apart. */
    for (; k + 3 < m / 2; k += 4) {
        const uint32_t l = m - k;
        const ke_v4 half = {0.5, 0.5, 0.5, 0.5};
        const ke_v4 rk = ke_load(re + k), ik = ke_load(im + k);
        const ke_v4 rl = ke_reverse(ke_load(re + l - 3)), il = ke_reverse(ke_load(im + l - 3));
        const ke_v4 er = half * (rk + rl), ei = half * (ik - il);
        const ke_v4 orr = half * (ik + il), oi = half * (rl - rk);
        const ke_v4 w_r = ke_load(wr + k), w_i = ke_load(wi + k);
        const ke_v4 wor = w_r * orr - w_i * oi, woi = w_r * oi + w_i * orr;
        const ke_v4 xkr = er + wor, xki = ei + woi;
        const ke_v4 xlr = er - wor, xli = woi - ei;
        ke_store_interleaved(o + 2 * k, xkr, xki);
        ke_store_interleaved(o + 2 * (m + k), xlr, -xli);
        ke_store_interleaved(o + 2 * (l - 3), ke_reverse(xlr), ke_reverse(xli));
        ke_store_interleaved(o + 2 * (n - k - 3), ke_reverse(xkr), ke_reverse(-xki));
    }
    for (; k <= m / 2; ++k) {
        const uint32_t l = m - k;
        const double er = 0.5 * (re[k] + re[l]), ei = 0.5 * (im[k] - im[l]);
        const double orr = 0.5 * (im[k] + im[l]), oi = 0.5 * (re[l] - re[k]);
        const double wor = wr[k] * orr - wi[k] * oi, woi = wr[k] * oi + wi[k] * orr;
        out[k].re = er + wor;
        out[k].im = ei + woi;
        out[n - k].re = er + wor;
        out[n - k].im = -(ei + woi);
        if (l != k) {
            out[l].re = er - wor;
            out[l].im = woi - ei;
            out[n - l].re = er - wor;
            out[n - l].im = ei - woi;
        }
    }
}
