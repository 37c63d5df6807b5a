-- Who the calling till is: its shop and whether it is an owner's, so the
-- till can sign in to its cloud on its own login. A revoked or unknown
-- login gets 28000.
CREATE FUNCTION korvanta.whoami(OUT shop text, OUT owner boolean)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = korvanta, pg_temp AS $$
SELECT c.shop, c.owner FROM korvanta.caller() c
$$;
REVOKE ALL ON FUNCTION korvanta.whoami() FROM PUBLIC;
ALTER FUNCTION korvanta.whoami() OWNER TO korvanta_admin;
GRANT EXECUTE ON FUNCTION korvanta.whoami() TO korvanta_till;
