#include "cmd/database/migrations.hpp"

// Defined by the source that sd_embed_directory generates from cmd/database/migrations.
std::span<const platform::embed::File> ShowdialEmbeddedMigrations();

namespace showdial::database {

const platform::embed::Tree& MigrationFiles() {
    static const platform::embed::Tree tree(ShowdialEmbeddedMigrations());
    return tree;
}

}  // namespace showdial::database
