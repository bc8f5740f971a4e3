#pragma once
// The internal store in one include: engine, repository, password hashing, credential vault.
#include "zorovuder/services/internal_db/engine.hpp"
#include "zorovuder/services/internal_db/initial_admin.hpp"
#include "zorovuder/services/internal_db/repo.hpp"
#include "zorovuder/services/internal_db/security.hpp"
#include "zorovuder/services/internal_db/vault.hpp"
