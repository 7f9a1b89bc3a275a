from typing import Iterable, List, Tuple, TypeVar, Union, overload

# A str (its UTF-8 bytes) or any contiguous buffer (its bytes).
_Text = Union[str, bytes, bytearray, memoryview]
# A record: a tuple (a named one too) or a list of exactly two texts.
_Record = Union[Tuple[_Text, _Text], List[_Text]]
_Refused = TypeVar("_Refused")

HOME_DOMAIN: str
__version__: str

def token(identifier: _Text, phrase: _Text, /) -> str: ...
@overload
def tokens(records: Iterable[_Record], /) -> List[str]: ...
@overload
def tokens(records: Iterable[_Record], /, *, refused: _Refused) -> List[Union[str, _Refused]]: ...
def engine() -> str: ...
def _use_engine(name: str, /) -> bool: ...
