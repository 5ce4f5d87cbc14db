"""The view Model.params hands out: the model's parameters, told of every write.

A Model evaluates through an immutable compiled form of its network. Writes to
the parameters must therefore reach the model as an event, not be found by
comparing copies: ParamView is a numpy array over the model's parameter buffer
whose writes through indexing (``p[k] = v``, ``p[2:5] = 0``, also through a slice
of the view) and through ufuncs writing into it (``p += 1``, ``np.add(p, 1,
out=p)``, ``np.add.at(p, ...)``) go into the buffer and then tell the model,
which takes the buffer into its network and compiles it again before its next
call. Every other way of writing raises instead of being lost: the view itself
is read-only to numpy, so ``p.fill(0)``, ``np.copyto(p, ...)`` and writes to
``np.asarray(p)`` fail with numpy's "read-only" error. Copies (``p.copy()``,
``p * 2``) are plain arrays of their own.
"""

import numpy as np


class ParamView(np.ndarray):
    """Parameters of an fnn.Model, in parameter order; writes reach the model."""

    # (writable array over the whole buffer, the model) for a view into the
    # buffer; None for an array with memory of its own.
    _fnn_link = None

    def __array_finalize__(self, obj):
        link = getattr(obj, "_fnn_link", None)
        self._fnn_link = link if link is not None and np.may_share_memory(self, link[0]) else None

    def _writable(self):
        """A writable array over the same elements of the buffer as this view."""
        whole = self._fnn_link[0]
        offset = self.__array_interface__["data"][0] - whole.__array_interface__["data"][0]
        return np.ndarray(self.shape, self.dtype, buffer=whole, offset=offset, strides=self.strides)

    def __setitem__(self, key, value):
        link = self._fnn_link
        if link is None:
            super().__setitem__(key, value)
            return
        try:
            self._writable()[key] = value
        finally:
            link[1]._params_changed()

    def __array_ufunc__(self, ufunc, method, *inputs, out=None, **kwargs):
        changed = []

        def target(a):
            if not isinstance(a, ParamView):
                return a
            if a._fnn_link is None:
                return a.view(np.ndarray)
            changed.append(a._fnn_link[1])
            return a._writable()

        def plain(a):
            return a.view(np.ndarray) if isinstance(a, ParamView) else a

        if method == "at":  # writes into its first operand
            inputs = (target(inputs[0]),) + tuple(plain(a) for a in inputs[1:])
        else:
            inputs = tuple(plain(a) for a in inputs)
        if out is not None:
            kwargs["out"] = tuple(target(o) for o in out)
        try:
            result = getattr(ufunc, method)(*inputs, **kwargs)
        finally:
            for model in changed:
                model._params_changed()
        if out is not None:
            # In-place arithmetic rebinds the name to what comes back: the view.
            return out[0] if len(out) == 1 else out
        return result

    def __reduce__(self):
        return np.ndarray.__reduce__(self.view(np.ndarray))

    def __repr__(self):
        return repr(self.view(np.ndarray))


def wrap(whole, model):
    """The view handed out for ``whole``, a writable array over the buffer of model."""
    view = whole.view(ParamView)
    view._fnn_link = (whole, model)
    view.flags.writeable = False
    return view
