#pragma once

#include <QString>

// Identifiers of configurations and conditions: a random UUID as 36
// lower-case characters in the groups 8-4-4-4-12, without braces.
class UuidGenerator {
public:
    static QString generate();
};
