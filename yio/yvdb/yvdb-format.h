// The on-disk records of a table file.
#pragma once
