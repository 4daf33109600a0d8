"""Which installation this is: a random id, made once and kept for the user outside the program folder
(in the user's folder of the program, Settings.user_dir). The stock job marks the products it makes
private with it, so that a status document this installation's job did not write (a program folder copied
onto a new PC, a status file copied in from another installation) is known as such: the id stays with
the PC's user, not with the files."""
import os
import uuid

from ..files import damage_cause, read_bounded, set_aside, temp_file_for

ID_FILE = "installation-id"
_MAX_BYTES = 1024  # the file holds one id


def _read(path):
    """The id in the file; FileNotFoundError when there is none, ValueError when it holds none."""
    text = read_bounded(path, _MAX_BYTES).decode("ascii", "replace").strip()
    if str(uuid.UUID(text)) != text.lower():  # (ValueError for no id at all)
        raise ValueError("no id: %r" % text[:40])
    return text.lower()


def _write_new(path):
    """Makes the file with a new id, never over one another process made meanwhile (the stock job and a
    test of one article may start together)."""
    fd, tmp = temp_file_for(path, private=True)
    try:
        with os.fdopen(fd, "w", encoding="ascii") as fh:
            fh.write(str(uuid.uuid4()) + "\n")
            fh.flush()
            os.fsync(fh.fileno())
        try:
            os.link(tmp, path)
        except FileExistsError:
            pass  # made by another process: its id holds
        except OSError:
            if not os.path.lexists(path):  # a drive without hard links
                os.replace(tmp, path)
    finally:
        if os.path.lexists(tmp):
            os.remove(tmp)


def installation_id(folder, tell):
    """This installation's id, by the file in folder (Settings.user_dir), made there when it is missing; a file
    that holds no id (damaged) is set aside unchanged and a new one made, which tell(text) says in German.
    OSError or ValueError when the id can be neither read nor made."""
    path = os.path.join(folder, ID_FILE)
    try:
        return _read(path)
    except FileNotFoundError:
        pass
    except ValueError as exc:
        aside = set_aside(path)
        tell("Die Kennung dieser Installation in %s war unlesbar und wurde unverändert als %s beiseitegelegt; "
             "eine neue wurde angelegt.%s" % (path, os.path.basename(aside), damage_cause(exc)))
    os.makedirs(folder, exist_ok=True)
    _write_new(path)
    return _read(path)
