// String-info blocks: the word arrays that encode enumeration members, flags, choices and aliases.
#pragma once
