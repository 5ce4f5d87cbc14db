"""One line naming the BLAS that numpy (and so scikit-learn) and PyTorch run on here,
with its kernel and thread count, for the peer benchmarks to print beside their
tables: a peer on the reference BLAS is not the peer a careful user runs."""


def describe():
    try:
        from threadpoolctl import threadpool_info
    except ImportError:
        return "BLAS: not known (threadpoolctl is not installed)"
    import numpy  # noqa: F401  (loads the BLAS threadpoolctl reports)
    libraries = [f"{i.get('internal_api')} ({i.get('architecture') or 'no'} kernel, {i.get('num_threads')} thread{'' if i.get('num_threads') == 1 else 's'})"
                 for i in threadpool_info() if i.get("user_api") == "blas"]
    text = "BLAS of numpy and scikit-learn: " + (", ".join(libraries) or "none found")
    try:
        import torch
        text += f"; PyTorch {torch.__version__} on the BLAS it was built with, run with torch.set_num_threads(1)"
    except ImportError:
        pass
    return text
