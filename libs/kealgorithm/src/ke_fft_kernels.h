/* The passes of the complex transform. Included by ke_fft.c once per
 * instruction set: KE_KERNEL(name) names the functions and KE_KERNEL_TARGET
 * gives their target attribute.
 *
 * The short transforms run over a batch of four independent series side by
 * side, one series per vector lane: an element of the batch is a pair of
 * vectors (real parts, imaginary parts), so a butterfly over elements is four
 * butterflies at once and the twiddles are scalars. Batch elements are
 * aligned; the loads and stores of the series in memory are not. */

/* v[u] * (wr + i wi) for the element at v (two vectors) and a scalar twiddle. */
#define KE_TWIDDLE(pr, pi, wr, wi) \
    do {                             \
        const ke_v4 r_ = (pr);       \
        (pr) = r_ * (wr) - (pi) * (wi); \
        (pi) = (pi) * (wr) + r_ * (wi); \
    } while (0)

/* The radix-4 butterfly of the decimation in frequency on the elements
 * a, b, c, d at distance q (x: their real and imaginary vectors in turn):
 * two radix-2 stages (spans 4q and 2q) at once. With t3 = -i (b - d):
 *   x[j] = (a + c) + (b + d),             x[j + q] = ((a + c) - (b + d)) W^2j,
 *   x[j + 2q] = ((a - c) + t3) W^j,       x[j + 3q] = ((a - c) - t3) W^3j,
 * W = W_4q, so the results stay in the order of the radix-2 stages; the
 * results replace a, b, c, d in x. w holds W^j, W^2j and W^3j (real,
 * imaginary); null for j = 0. */
static KE_KERNEL_TARGET inline void KE_KERNEL(dif4)(ke_v4* x, const double* w)
{
    const ke_v4 s0r = x[0] + x[4], s0i = x[1] + x[5], s1r = x[0] - x[4], s1i = x[1] - x[5];
    const ke_v4 s2r = x[2] + x[6], s2i = x[3] + x[7], t3r = x[3] - x[7], t3i = x[6] - x[2];
    ke_v4 y1r = s0r - s2r, y1i = s0i - s2i;
    ke_v4 y2r = s1r + t3r, y2i = s1i + t3i;
    ke_v4 y3r = s1r - t3r, y3i = s1i - t3i;
    if (w) {
        KE_TWIDDLE(y2r, y2i, w[0], w[1]);
        KE_TWIDDLE(y1r, y1i, w[2], w[3]);
        KE_TWIDDLE(y3r, y3i, w[4], w[5]);
    }
    x[0] = s0r + s2r;
    x[1] = s0i + s2i;
    x[2] = y1r;
    x[3] = y1i;
    x[4] = y2r;
    x[5] = y2i;
    x[6] = y3r;
    x[7] = y3i;
}

/* The twiddles of butterfly j of a pass (null for j = 0). */
#define KE_PASS_TWIDDLES(tw, j) ((j) ? (tw) + 6 * (size_t)(j) : NULL)

/* One radix-4 pass over blocks of 4q elements. */
static KE_KERNEL_TARGET void KE_KERNEL(dif4_pass)(ke_v4* restrict v, uint32_t len, uint32_t q,
                                                   const double* restrict tw)
{
    for (uint32_t b = 0; b < len; b += 4 * q) {
        ke_v4* restrict e = v + 2 * (size_t)b;
        for (uint32_t j = 0; j < q; ++j) {
            ke_v4 x[8];
            for (int k = 0; k < 4; ++k) {
                x[2 * k] = e[2 * (j + (size_t)k * q)];
                x[2 * k + 1] = e[2 * (j + (size_t)k * q) + 1];
            }
            KE_KERNEL(dif4)(x, KE_PASS_TWIDDLES(tw, j));
            for (int k = 0; k < 4; ++k) {
                e[2 * (j + (size_t)k * q)] = x[2 * k];
                e[2 * (j + (size_t)k * q) + 1] = x[2 * k + 1];
            }
        }
    }
}

/* The radix-2 pass that ends a transform of odd log2 len. */
static KE_KERNEL_TARGET void KE_KERNEL(radix2_pass)(ke_v4* restrict v, uint32_t len)
{
    for (uint32_t e = 0; e < 2 * len; e += 4) {
        const ke_v4 ar = v[e], ai = v[e + 1], br = v[e + 2], bi = v[e + 3];
        v[e] = ar + br;
        v[e + 1] = ai + bi;
        v[e + 2] = ar - br;
        v[e + 3] = ai - bi;
    }
}

/* The radix-4 passes of a batch from pass first on, and the radix-2 pass
 * if any: natural order in, bit-reversed order out. */
static KE_KERNEL_TARGET void KE_KERNEL(batch_passes)(ke_v4* restrict v, const _TKeFftShort* s, uint32_t first)
{
    uint32_t q = s->len >> (2 * (first + 1));
    for (uint32_t p = first; p < s->passCount; ++p, q /= 4) KE_KERNEL(dif4_pass)(v, s->len, q, s->twiddles[p]);
    if (s->lastRadix2) KE_KERNEL(radix2_pass)(v, s->len);
}

/* Four rows (r0..r3) become four columns. */
#define KE_TRANSPOSE4(r0, r1, r2, r3)                                    \
    do {                                                                \
        const ke_v4 t0_ = __builtin_shufflevector((r0), (r1), 0, 4, 2, 6); \
        const ke_v4 t1_ = __builtin_shufflevector((r0), (r1), 1, 5, 3, 7); \
        const ke_v4 t2_ = __builtin_shufflevector((r2), (r3), 0, 4, 2, 6); \
        const ke_v4 t3_ = __builtin_shufflevector((r2), (r3), 1, 5, 3, 7); \
        (r0) = __builtin_shufflevector(t0_, t2_, 0, 1, 4, 5);            \
        (r1) = __builtin_shufflevector(t1_, t3_, 0, 1, 4, 5);            \
        (r2) = __builtin_shufflevector(t0_, t2_, 2, 3, 6, 7);            \
        (r3) = __builtin_shufflevector(t1_, t3_, 2, 3, 6, 7);            \
    } while (0)

/* Points t .. t+3 of z_t = x[2t] + i x[2t+1], windowed, into one element. */
static KE_KERNEL_TARGET inline void KE_KERNEL(load_points)(const _TKeFftPlan* p, const double* restrict x,
                                                           uint32_t count, size_t t, ke_v4* restrict e)
{
    const size_t i = 2 * t;
    ke_v4 a, b;
    if (i + 8 <= count) {
        a = ke_load(x + i);
        b = ke_load(x + i + 4);
        if (!p->unitWindow) {
            a *= ke_load(p->window + i);
            b *= ke_load(p->window + i + 4);
        }
    } else {
        double v[8];
        for (size_t k = 0; k < 8; ++k) v[k] = i + k < count ? x[i + k] * p->window[i + k] : 0.0;
        a = ke_load(v);
        b = ke_load(v + 4);
    }
    e[0] = __builtin_shufflevector(a, b, 0, 2, 4, 6);
    e[1] = __builtin_shufflevector(a, b, 1, 3, 5, 7);
}

/* The first step of the four-step transform of m = m1 m2 points: the
 * transforms of length m1 down the columns z[j1 m2 + j2] (four columns a
 * batch), each result multiplied by W_m^(j2 k1) and written as row j2 of the
 * work arrays (index j2 m1 + k1). */
static KE_KERNEL_TARGET void KE_KERNEL(column_step)(const _TKeFftPlan* p, const double* restrict x,
                                                     uint32_t count, double* restrict re, double* restrict im,
                                                     ke_v4* restrict batch)
{
    const uint32_t m1 = p->columns.len, m2 = p->rows.len;
    const uint32_t* rev = p->columns.rev;
    for (uint32_t j2 = 0; j2 < m2; j2 += 4) {
        for (uint32_t j1 = 0; j1 < m1; ++j1)
            KE_KERNEL(load_points)(p, x, count, (size_t)j1 * m2 + j2, batch + 2 * (size_t)j1);
        KE_KERNEL(batch_passes)(batch, &p->columns, 0);
        for (uint32_t k1 = 0; k1 < m1; k1 += 4) {
            const ke_v4* e0 = batch + 2 * (size_t)rev[k1];
            const ke_v4* e1 = batch + 2 * (size_t)rev[k1 + 1];
            const ke_v4* e2 = batch + 2 * (size_t)rev[k1 + 2];
            const ke_v4* e3 = batch + 2 * (size_t)rev[k1 + 3];
            ke_v4 r0 = e0[0], r1 = e1[0], r2 = e2[0], r3 = e3[0];
            ke_v4 i0 = e0[1], i1 = e1[1], i2 = e2[1], i3 = e3[1];
            KE_TRANSPOSE4(r0, r1, r2, r3);
            KE_TRANSPOSE4(i0, i1, i2, i3);
            ke_v4 rr[4] = {r0, r1, r2, r3}, ii[4] = {i0, i1, i2, i3};
            for (uint32_t l = 0; l < 4; ++l) {
                const size_t at = (size_t)(j2 + l) * m1 + k1;
                const ke_v4 wr = ke_load(p->stepWr + at), wi = ke_load(p->stepWi + at);
                ke_store(re + at, rr[l] * wr - ii[l] * wi);
                ke_store(im + at, ii[l] * wr + rr[l] * wi);
            }
        }
    }
}

/* The second step: the transforms of length m2 along j2 for every k1, in
 * place; Z[k1 + m1 k2] lands at index k2 m1 + k1, which is the natural order.
 * rowLanes values of k1 at a time (one batch per four), so that every access
 * to the strided rows takes whole cache lines. batch: rowLanes / 4 times m2
 * elements. */
static KE_KERNEL_TARGET void KE_KERNEL(row_step)(const _TKeFftPlan* p, double* restrict re, double* restrict im,
                                                  ke_v4* restrict batch)
{
    const uint32_t m1 = p->columns.len, m2 = p->rows.len;
    const uint32_t* rev = p->rows.rev;
    const uint32_t lanes = p->rowLanes;
    const size_t stride = 2 * (size_t)m2; /* vectors from one batch to the next */
    for (uint32_t k1 = 0; k1 < m1; k1 += lanes) {
        for (uint32_t j2 = 0; j2 < m2; ++j2) {
            const size_t at = (size_t)j2 * m1 + k1;
            ke_v4* e = batch + 2 * (size_t)j2;
            for (uint32_t l = 0; l < lanes; l += 4, e += stride) {
                e[0] = ke_load(re + at + l);
                e[1] = ke_load(im + at + l);
            }
        }
        for (uint32_t l = 0; l < lanes; l += 4) KE_KERNEL(batch_passes)(batch + (l / 4) * stride, &p->rows, 0);
        for (uint32_t k2 = 0; k2 < m2; ++k2) {
            const size_t at = (size_t)k2 * m1 + k1;
            const ke_v4* e = batch + 2 * (size_t)rev[k2];
            for (uint32_t l = 0; l < lanes; l += 4, e += stride) {
                ke_store(re + at + l, e[0]);
                ke_store(im + at + l, e[1]);
            }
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

/* The whole transform of the plan into the spectrum; batch is scratch of
 * max(m1, m2) elements, aligned for the vectors, which may lie in out. */
static KE_KERNEL_TARGET void KE_KERNEL(transform)(const _TKeFftPlan* p, const double* restrict x, uint32_t count,
                                                   double* restrict re, double* restrict im, ke_v4* batch,
                                                   _TKeComplex* out)
{
    KE_KERNEL(column_step)(p, x, count, re, im, batch);
    KE_KERNEL(row_step)(p, re, im, batch);
    KE_KERNEL(split_spectrum)(re, im, p->half, p->splitWr, p->splitWi, out);
}
