"""The cost of one call as a fixed part plus a part per byte, fitted to the
measured times by least squares."""

# A point whose fitted time is off by more than this does not follow the model.
HOLDS_WITHIN = 0.15


class Fit:
    """time per call = fixed + per_byte × size, in ns.

    The fit minimises the squared relative errors: the times run from under
    a microsecond to tens of microseconds, and plain squared errors would let
    the largest sizes decide alone."""

    def __init__(self, points):
        # points: [(size, ns per call)]
        self.points = sorted(points)
        sw = sx = sxx = sy = sxy = 0.0
        for x, y in self.points:
            w = 1.0 / (y * y)
            sw += w
            sx += w * x
            sxx += w * x * x
            sy += w * y
            sxy += w * x * y
        det = sw * sxx - sx * sx
        self.per_byte = (sw * sxy - sx * sy) / det
        self.fixed = (sy - self.per_byte * sx) / sw

    def __call__(self, size):
        return self.fixed + self.per_byte * size

    def residuals(self):
        """[(size, measured, fitted, relative residual)]"""
        return [(x, y, self(x), (self(x) - y) / y) for x, y in self.points]

    def worst(self):
        """(size, relative residual) of the point the fit misses most."""
        x, _, _, r = max(self.residuals(), key=lambda p: abs(p[3]))
        return x, r

    def off_model(self):
        """The sizes at which the fit does not hold."""
        return [x for x, _, _, r in self.residuals() if abs(r) > HOLDS_WITHIN]

    def balance(self):
        """The size at which the fixed part and the per-byte part are equal,
        or None when the per-byte part is not positive."""
        return self.fixed / self.per_byte if self.per_byte > 0 else None


def equivalent_block(ns_per_byte, read_fit, write_fit):
    """The block size K at which dd bs=K would cost ns_per_byte by the fits,
    or None when no block size would."""
    per_byte = read_fit.per_byte + write_fit.per_byte
    fixed = read_fit.fixed + write_fit.fixed
    if ns_per_byte <= per_byte:
        return None
    return fixed / (ns_per_byte - per_byte)
