-- The server's TLS certificate (public), stored by the set-up script, so a
-- new till can pin it: it reads it over an unverified connection, checks
-- its SHA-256 against the fingerprint of the pairing QR, and only then
-- redeems its code over a connection verified with it.
SET ROLE korvanta_owner;

CREATE TABLE korvanta.server_certificate (
    singleton boolean PRIMARY KEY DEFAULT true CHECK (singleton),
    pem text NOT NULL
);
ALTER TABLE korvanta.server_certificate ENABLE ROW LEVEL SECURITY;
ALTER TABLE korvanta.server_certificate FORCE ROW LEVEL SECURITY;
REVOKE ALL ON korvanta.server_certificate FROM PUBLIC;

CREATE FUNCTION korvanta.certificate() RETURNS text
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = korvanta, pg_temp AS $$
SELECT c.pem FROM korvanta.server_certificate c
$$;
GRANT EXECUTE ON FUNCTION korvanta.certificate() TO korvanta_pair, korvanta_till;

RESET ROLE;
