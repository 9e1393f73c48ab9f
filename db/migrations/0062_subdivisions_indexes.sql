-- The children of a unit: the rows whose path less its last label is the unit's path.
CREATE INDEX subdivisions_parent_path ON subdivisions.subdivisions (organization_id, subpath(subdivision_path, 0, -1));
-- The top of a tree, and a count of the rows on each level the planner can go by.
CREATE INDEX subdivisions_level ON subdivisions.subdivisions (organization_id, nlevel(subdivision_path));
