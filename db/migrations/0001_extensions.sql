-- Hierarchical paths (subdivision trees) and password hashing / random values.
CREATE EXTENSION IF NOT EXISTS ltree;
CREATE EXTENSION IF NOT EXISTS pgcrypto;
