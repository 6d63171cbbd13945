# SPDX-License-Identifier: MIT
"""Read and change the settings of XML configuration files by path.

The calls of libtavrelonix-edit for Python::

    import tavrelonix

    port = tavrelonix.get("/etc/device.xml", "/config/net/port", "80")
    port = tavrelonix.get("/etc/device.xml", "/config/net/port", 80, type="uint16:1..65535")
    host, mtu = tavrelonix.get("/etc/device.xml", ["/config/system/hostname", "/config/net/mtu"])
    servers = tavrelonix.get_all("/etc/device.xml", "/config/net/dns")
    for path, text in tavrelonix.items("/etc/device.xml"):
        ...
    port = tavrelonix.get("/etc/device.xml", "/config/net/port", defaults=["/usr/share/device/defaults.xml"])

    with tavrelonix.edit("/etc/device.xml", wait=5) as e:
        e.set("/config/net/port", "8080")
        e.add("/config/net/dns", "8.8.8.8")
        e.delete("/config/net/mtu")

    with tavrelonix.edit("/etc/device.xml", defaults=["/usr/share/device/defaults.xml"]) as e:
        e.reset("/config/net/port")

Paths are those of tavrelonix-get and tavrelonix-set (NAME[N],
NAME[@ATTR='VALUE'], a last step @ATTR). A read takes the file's lock
once and answers from one pass; an edit's block makes one new version of
the file when it ends without an exception and changes nothing when it
raises. Every failure is a tavrelonix.Error carrying the library's code,
errno, file, path, line and the one-line message the tools print. Files
are str, bytes or os.PathLike; paths, values and texts are str. The
library runs without the GIL, so other threads go on while a call waits
for a lock or reads a file. defaults=[LOWER, ...] lays the file over the
files LOWER, lowest first, as tavrelonix-get --defaults does: reads answer
from the merged settings, an edit changes the file alone.
"""
import os
import warnings

from . import _tavrelonix
from ._tavrelonix import (E_ABSENT, E_BROKEN, E_CONFLICT, E_ENCODING, E_ENTITY, E_LOCKED, E_NOMEM,
                          E_NOT_REGULAR, E_PARSE, E_PATH, E_POSITION, E_ROOT, E_SEVERAL, E_STOPPED,
                          E_STRUCTURE, E_SYSTEM, E_TOO_LARGE, E_TOO_LONG, E_TYPE, E_UNSYNCED, E_USAGE,
                          E_VALUE, E_LAYER, TEXT_MAX)

__version__ = _tavrelonix.VERSION
__all__ = ["get", "get_all", "items", "edit", "Edit", "Error", "LockTimeout", "SeveralElements",
           "Absent", "ParseError", "InvalidPath", "InvalidValue", "TypeMismatch", "UnsyncedWarning",
           "TEXT_MAX"] + \
    [name for name in dir(_tavrelonix) if name.startswith("E_")]


class Error(Exception):
    """A failure of the library.

    Attributes: code (one of the E_* numbers), errno (or None), file (the
    file at fault, "" when none), path (the path at fault, "" when none),
    line and column (of a parse error; of a malformed path: 0 and the
    character), message (the tools' one-line message, also str(error)).
    An error with an errno is also an OSError, of the subclass Python picks
    for that errno (FileNotFoundError, PermissionError, ...).
    """

    def __str__(self):
        return getattr(self, "message", None) or super().__str__()

    def __reduce__(self):
        # Pickled as the record it was made from (the joined OSError
        # classes have no name to be found by).
        return _error, (self.code, self.errno or 0, self.file, self.path, self.line, self.column, self.message)


class LockTimeout(Error):
    """Another process held the file's lock for all of the wait given."""


class SeveralElements(Error):
    """A path that must name one element names more than one (get_all reads them all)."""


class Absent(Error, LookupError):
    """An element or attribute to delete is not there: the file unchanged."""


class ParseError(Error):
    """The document is not well formed; line and column say where."""


class InvalidPath(Error, ValueError):
    """A path that no element can have: column is the character where it goes wrong."""


class InvalidValue(Error, ValueError):
    """A value that cannot be set: a control character, not UTF-8, too long."""


class TypeMismatch(Error, ValueError):
    """A text that is not of the type asked for (get(..., type=...)): the
    message names the path, quotes the text and says what it must be."""


class UnsyncedWarning(RuntimeWarning):
    """An edit's new version is in place, but its directory could not be
    flushed: a power cut may bring the old version back."""


_CLASSES = {E_LOCKED: LockTimeout, E_SEVERAL: SeveralElements, E_ABSENT: Absent, E_PARSE: ParseError,
            E_PATH: InvalidPath, E_VALUE: InvalidValue, E_TYPE: TypeMismatch}
_OS_CLASSES = {}


def _os_class(base):
    """Error joined with the OSError subclass of an errno, made once."""
    cls = _OS_CLASSES.get(base)
    if cls is None:
        name = base.__name__ if base is not OSError else "SystemFailure"
        cls = type(name, (Error, base), {"__module__": __name__, "__doc__": Error.__doc__})
        _OS_CLASSES[base] = cls
    return cls


def _error(code, errno, file, path, line, column, message):
    """The exception of a library record: called by _tavrelonix."""
    if errno:
        error = _os_class(type(OSError(errno, "")))(errno, os.strerror(errno), file or None)
    else:
        error = _CLASSES.get(code, Error)(message)
        error.errno = None
    error.code = code
    error.file = file
    error.path = path
    error.line = line
    error.column = column
    error.message = message
    return error


_tavrelonix.set_error_factory(_error)


def _seconds(wait):
    """A wait in seconds for the library: None waits as long as it takes."""
    if wait is None:
        return -1.0
    if isinstance(wait, bool) or not isinstance(wait, (int, float)):
        raise TypeError(f"wait must be a number of seconds or None, not {type(wait).__name__}")
    if not wait >= 0 or wait == float("inf"):
        raise ValueError(f"wait must be a finite number of seconds, at least 0, not {wait!r}")
    return float(wait)


def _paths(path):
    """The paths of a get, and whether one path was given alone."""
    if isinstance(path, str):
        return (path,), True
    if isinstance(path, (list, tuple)):
        return path, False
    raise TypeError(f"path must be str or a list of str, not {type(path).__name__}")


def _layers(defaults):
    """The defaults as a tuple of files, lowest first (None: none)."""
    if defaults is None:
        return ()
    if isinstance(defaults, (str, bytes, os.PathLike)):
        raise TypeError(f"defaults must be a sequence of files, not one {type(defaults).__name__}")
    return tuple(defaults)


def _answers(values, default, alone):
    values = [default if value is None else value for value in values]
    return values[0] if alone else values


def get(file, path, default=None, *, wait=None, type=None, defaults=None):
    """The text of the element or attribute a path names, or default when
    there is none.

    With a list (or tuple) of paths: a list of as many answers, all from one
    read of the file. A path with selectors or an attribute that names more
    than one element raises SeveralElements; a text over TEXT_MAX characters
    raises Error (code E_TOO_LONG). wait: seconds to wait for another
    process's lock (None: as long as it takes), then LockTimeout.

    type: a type as tavrelonix-get -t writes it ("uint16:1..65535", "bool",
    "choice:off,on,auto", "string:32"); each text must be of it, and comes
    back as its value: an int for an integer type, a bool for "bool", the
    word for a choice, the str for a string. A text that is not raises
    TypeMismatch; a malformed type raises ValueError before the file is
    read. default is returned as given for an absent path, never checked.

    defaults: files (str, bytes or os.PathLike), lowest first, each under
    those after it and the file on top, as tavrelonix-get --defaults takes
    them: the answers come from their merged settings. A layer that is not
    there is empty (the file too); one that cannot be read or parsed
    raises, naming that layer.
    """
    paths, alone = _paths(path)
    values = _tavrelonix.get(file, paths, _seconds(wait), type=type, defaults=_layers(defaults))
    return _answers(values, default, alone)


def get_all(file, path, *, wait=None, type=None, defaults=None):
    """The text of every element (or attribute) the path names, in document
    order, each read alone; an empty list when there is none. type and
    defaults: as for get(); the first occurrence not of the type raises
    TypeMismatch."""
    return _tavrelonix.get_all(file, path, _seconds(wait), type=type, defaults=_layers(defaults))


def items(file, *, wait=None, defaults=None, origin=False):
    """The listing: a (path, text) pair for every element without child
    elements, in document order, each path naming its element alone (as
    tavrelonix-get --list prints them); defaults as for get().

    origin=True gives (path, text, layer_file) triples instead, layer_file
    the file of the stack the line comes from, as a str (tavrelonix-get
    --list --origin)."""
    layers = _layers(defaults)
    listing = _tavrelonix.items(file, _seconds(wait), defaults=layers, layers=origin)
    if not origin:
        return listing
    names = [os.fsdecode(layer) for layer in layers + (file,)]
    return [(path, text, names[layer]) for path, text, layer in listing]


class Edit:
    """One change of a file: see edit()."""

    def __init__(self, file, wait=None, *, dry_run=False, defaults=None):
        self.file = file
        self.dry_run = dry_run
        self.defaults = _layers(defaults)
        self.unsynced = False
        self.preview = None
        self._wait = _seconds(wait)
        self._change = None
        self._used = False
        self._locked = False

    def __enter__(self):
        if self._used:
            raise RuntimeError("an edit's with block runs once")
        self._used = True
        change = _tavrelonix.Change(self.file, self.defaults)
        # Locking over defaults would make a missing file at once: left to
        # the commit, it is made only when there is something to write, as
        # by tavrelonix-set, and a dry run or an abandoned block makes none.
        if not (self.defaults and not os.path.lexists(self.file)):
            change.lock(self._wait)
            self._locked = True
        self._change = change
        return self

    def __exit__(self, exc_type, exc, traceback):
        change, self._change = self._change, None
        if exc_type is not None:
            change.abandon()
        elif self.dry_run:
            self.preview = change.preview()
        else:
            unsynced = change.commit()
            if unsynced is not None:
                self.unsynced = True
                warnings.warn(unsynced, UnsyncedWarning, stacklevel=2)
        return False

    def _live(self):
        if self._change is None:
            raise RuntimeError("an edit takes operations inside its with block only")
        return self._change

    def set(self, path, value):
        """Sets an element's text (created, with missing ancestors, when
        absent) or an attribute's value."""
        self._live().set(path, value)

    def add(self, path, value):
        """Appends a new element of the last step's name after its parent's
        last child of that name; the last step may carry [@ATTR='VALUE']."""
        self._live().add(path, value)

    def delete(self, path):
        """Deletes the element (with all it holds) or the attribute; one that
        is not there makes the block's end raise Absent; over defaults, one
        that a lower layer gives raises Error (code E_LAYER): reset it."""
        self._live().delete(path)

    def reset(self, path):
        """Removes what the file has of the setting the path names in the
        merged settings, and the elements that leaves empty, so that the
        value of the layers below shows again (tavrelonix-set --reset); a
        setting the file does not have is left as it is."""
        self._live().reset(path)

    def get(self, path, default=None, *, type=None):
        """get() of the file as it is now, read under the edit's lock (the
        operations given so far are not in it yet): for a change that
        depends on the value it replaces. Over defaults, the merged
        settings of the file and the layers below."""
        self._live()
        paths, alone = _paths(path)
        if not self._locked:
            values = _tavrelonix.get(self.file, paths, -1.0, type=type, defaults=self.defaults)
            return _answers(values, default, alone)
        fd = os.open(self.file, os.O_RDONLY | os.O_CLOEXEC)
        try:
            values = _tavrelonix.get(self.file, paths, -1.0, fd, type, self.defaults)
        finally:
            os.close(fd)
        return _answers(values, default, alone)


def edit(file, wait=None, *, dry_run=False, defaults=None):
    """A change of a file, made in a with block::

        with tavrelonix.edit("/etc/device.xml", wait=5) as e:
            e.set("/config/net/port", "8080")

    The block begins by opening, locking and reading the file (waiting up to
    wait seconds for another process's lock; None: as long as it takes) and
    holds the lock to its end, so other writers and readers wait. Each
    operation is checked when given (InvalidPath, InvalidValue) and all are
    applied at the end as one new version that keeps every other byte of the
    file; an exception in the block, or a refusal at its end (an Error, the
    file unchanged), changes nothing. A delete of what is not there raises
    Absent at the end. A new version in place whose directory could not be
    flushed is not a failure: e.unsynced is then True and an UnsyncedWarning
    is issued.

    dry_run=True changes nothing: at the block's end e.preview holds the new
    version as bytes.

    Inside the block, read the file with e.get(): tavrelonix.get() of the
    same file waits for the block's lock.

    defaults: the files under this one, as get() takes them
    (tavrelonix-set --defaults): the paths name the merged settings, only
    the file is written, and e.reset(path) brings a setting back to its
    default. A file that is not there is made by the block's end when it
    has something to write; until then the block holds no lock (there is
    no file to lock yet) and e.get() reads the layers below as they are.
    """
    return Edit(file, wait, dry_run=dry_run, defaults=defaults)
