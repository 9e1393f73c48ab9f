-- The signed-in user of a session (as 0022 and 0052 define them) in SQL rather than PL/pgSQL:
-- the auth service's prepared statement then folds both bodies into its own plan, made once
-- per connection, instead of running two functions that each fill a result store on every
-- request.
CREATE OR REPLACE FUNCTION auth.session_user(p_user_id bigint)
RETURNS TABLE (user_id bigint, user_login text, user_email text, email_is_not_confirmed boolean,
               user_firstname text, user_lastname text, user_middlename text, is_admin boolean,
               password_expiration_date timestamptz, organization_id bigint, subdivision_id bigint,
               subdivision_name text, subdivision_type text, is_head boolean, timezone_id smallint,
               rights bigint[], childs bigint[], user_phone text)
LANGUAGE sql STABLE AS $$
  SELECT U.user_id, U.user_login, U.user_email, NOT coalesce(U.email_is_confirmed, false) AS email_is_not_confirmed,
         U.user_firstname, U.user_lastname, U.user_middlename, U.is_admin, U.password_expiration_date,
         U.organization_id, U.subdivision_id, S.subdivision_name, coalesce(T.subdivision_type, '-') AS subdivision_type,
         S.is_head, U.timezone_id,
         ARRAY(SELECT DISTINCT x FROM rights.roles R, unnest(R.role_rights) x
                WHERE R.organization_id = U.organization_id
                  AND (R.role_id = ANY (U.user_roles)
                       OR R.role_id IN (SELECT unnest(G.group_roles) FROM rights.groups G
                                         WHERE G.organization_id = U.organization_id AND G.group_id = ANY (U.user_groups)))
                ORDER BY x) AS rights,
         ARRAY(SELECT C.subdivision_id FROM subdivisions.subdivisions C
                WHERE C.organization_id = S.organization_id AND C.subdivision_path <@ S.subdivision_path
                ORDER BY C.subdivision_path) AS childs,
         U.user_phone
    FROM passport.users U
    JOIN subdivisions.subdivisions S ON S.organization_id = U.organization_id AND S.subdivision_id = U.subdivision_id
    LEFT JOIN subdivisions.types T ON T.type_id = S.subdivision_type_id
   WHERE U.user_id = p_user_id AND NOT U.is_blocked AND NOT U.is_deleted
$$;

CREATE OR REPLACE FUNCTION auth.session_user(p_user_id bigint, p_generation bigint)
RETURNS TABLE (user_id bigint, user_login text, user_email text, email_is_not_confirmed boolean,
               user_firstname text, user_lastname text, user_middlename text, is_admin boolean,
               password_expiration_date timestamptz, organization_id bigint, subdivision_id bigint,
               subdivision_name text, subdivision_type text, is_head boolean, timezone_id smallint,
               rights bigint[], childs bigint[], user_phone text)
LANGUAGE sql STABLE AS $$
  SELECT S.* FROM auth.session_user(p_user_id) S
   WHERE EXISTS (SELECT 1 FROM auth.users A WHERE A.user_id = p_user_id AND A.session_generation = p_generation)
$$;
