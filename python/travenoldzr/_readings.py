"""What zrctl answers, as typed objects: each field is a key of zrctl's JSON output in snake case
(positionReply is position_reply), None where zrctl reports null (a value it could not read, or
one the command does not give)."""
import dataclasses
import functools
import keyword
import re
from typing import Any, Dict, FrozenSet, List, Mapping, Optional, Type, TypeVar

T = TypeVar("T")


@functools.lru_cache(maxsize=None)
def snake(key: str) -> str:
    """A JSON key's field name: camelCase to snake_case; a Python keyword gets a trailing _."""
    name = re.sub(r"(?<!^)(?=[A-Z])", "_", key).lower()
    return name + "_" if keyword.iskeyword(name) else name


def from_json(cls: Type[T], obj: Mapping[str, Any]) -> T:
    """The object of `cls` for a JSON object. A key zrctl may add later is left out rather than
    refused, so an older package still reads a newer zrctl."""
    names = _names(cls)
    return cls(**{snake(key): value for key, value in obj.items() if snake(key) in names})


_fields: Dict[type, FrozenSet[str]] = {}


def _names(cls: Type[Any]) -> FrozenSet[str]:
    """A reading's fields, found once: a watch builds ten readings a second."""
    names = _fields.get(cls)
    if names is None:
        names = _fields[cls] = frozenset(f.name for f in dataclasses.fields(cls))
    return names


def unknown_keys(cls: Type[Any], obj: Mapping[str, Any]) -> List[str]:
    """The keys of `obj` that `cls` has no field for."""
    return [key for key in obj if snake(key) not in _names(cls)]


@dataclasses.dataclass(frozen=True)
class Status:
    """`status`: position (steps), current (mA), power, state as the panel shows it, the inputs
    and the status word. In a watch, `time_ms` is a monotonic time in ms; a value that could not
    be read is None, with its reply in the field named after it (`position_reply`)."""
    position: Optional[int] = None
    current: Optional[int] = None
    power: Optional[str] = None
    state: Optional[str] = None
    moving: Optional[bool] = None
    home: Optional[bool] = None
    minus_limit: Optional[bool] = None
    plus_limit: Optional[bool] = None
    minus_limit_error: Optional[bool] = None
    plus_limit_error: Optional[bool] = None
    status: Optional[int] = None
    status_reply: Optional[str] = None
    time_ms: Optional[int] = None
    position_reply: Optional[str] = None
    current_reply: Optional[str] = None
    power_reply: Optional[str] = None


@dataclasses.dataclass(frozen=True)
class Settings:
    """`get`: the identity and settings under the names `set` and settings files use, and the
    temperature (°C, one decimal)."""
    id: Optional[str] = None
    version: Optional[str] = None
    device_number: Optional[str] = None
    microstep: Optional[int] = None
    polarity: Optional[int] = None
    direction: Optional[str] = None
    limit_polarity: Optional[str] = None
    power: Optional[str] = None
    high_speed: Optional[int] = None
    low_speed: Optional[int] = None
    accel: Optional[int] = None
    current: Optional[int] = None
    idle_current: Optional[int] = None
    temperature: Optional[float] = None


@dataclasses.dataclass(frozen=True)
class Motion:
    """Where a motion waited for ended: the position, the target (None for home, stop and
    wait) and the state."""
    position: Optional[int] = None
    target: Optional[int] = None
    state: Optional[str] = None


@dataclasses.dataclass(frozen=True)
class Difference:
    """A setting the controller holds otherwise than the file: `from_` the controller's value,
    `to` the file's."""
    key: str
    from_: Any = None
    to: Any = None


@dataclasses.dataclass(frozen=True)
class Failure:
    """The setting an apply sent that was refused or did not take."""
    key: str
    command: Optional[str] = None
    reply: Optional[str] = None
    read_back: Optional[str] = None


@dataclasses.dataclass(frozen=True)
class Applied:
    """`settings apply`: the differences, and which settings were sent and read back."""
    differences: List[Difference]
    dry_run: bool
    sent: List[str]
    failed: Optional[Failure]
    not_sent: List[str]


@dataclasses.dataclass(frozen=True)
class Comparison:
    """`settings diff`: whether the controller holds what the file says, and where not."""
    match: bool
    differences: List[Difference]


def differences(items: List[Mapping[str, Any]]) -> List[Difference]:
    return [from_json(Difference, d) for d in items]


def applied(obj: Mapping[str, Any]) -> Applied:
    failed = obj.get("failed")
    return Applied(differences=differences(obj.get("differences") or []),
                   dry_run=bool(obj.get("dryRun")), sent=list(obj.get("sent") or []),
                   failed=None if failed is None else from_json(Failure, failed),
                   not_sent=list(obj.get("notSent") or []))
