#pragma once

// NoteFtsDB: the full-text index of notes, reached through
// Singleton<NoteFtsDB>::instance(). All of its operations are FtsDbBase's.

#include "store/fts_db_base.h"

class NoteFtsDB : public FtsDbBase {
};
