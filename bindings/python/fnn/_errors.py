"""The exceptions of fnn. Every one carries the engine's own message."""


class Error(Exception):
    """Base class of every error fnn raises on its own account."""


class LoadError(Error):
    """A model file or blob that does not load; the message is the loader's reason."""


class SaveError(Error, OSError):
    """A model that could not be written to its file."""


class DomainError(Error, ValueError):
    """A value outside the domain of its scaler where no status can be returned."""


class ConversionError(Error, ValueError):
    """A model of another library that the engine cannot represent exactly."""


class TrainError(Error):
    """Training that could not start or did not finish."""


class CardError(Error, ValueError):
    """A model card that is damaged, belongs to another model file or disagrees
    with its model; the message names the card."""


class ThreadError(Error, RuntimeError):
    """Threads a call asked for that could not be started (a process or thread
    limit); the message names how many and the system's reason."""
