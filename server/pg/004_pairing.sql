-- Tills join a shop by pairing code: an owner's till makes a code, the new
-- till redeems it through the pairing login and receives a login of its
-- own. Owners list and revoke their shop's tills.
--
-- Role creation and session ending need CREATEROLE and pg_signal_backend;
-- those rights go to korvanta_admin, which owns only the functions here,
-- so the document functions (and their dynamic SQL) keep running without
-- them. The pairing login korvanta_pair may call the redeem function and
-- nothing else of this schema.
--
-- A code is 8 digits from pgcrypto's secure random source, valid 10
-- minutes, usable once, stored as sha256(salt || code) with a salt of its
-- own. A new till's password (32 random bytes, base64url) is never part of
-- any SQL text: the role gets a SCRAM-SHA-256 verifier computed here.
--
-- Redemption answers a status, never an error, so that a refusal is
-- recorded: 'ok', 'refused' (wrong, used or expired code) or 'limited'
-- (more than 5 refusals within a minute from the client's address; every
-- Unix-socket client counts as one address).

CREATE EXTENSION IF NOT EXISTS pgcrypto WITH SCHEMA korvanta;
DO $$
BEGIN
    IF (SELECT n.nspname FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace
        WHERE e.extname = 'pgcrypto') <> 'korvanta' THEN
        RAISE EXCEPTION 'pgcrypto is installed in another schema of this database';
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'korvanta_admin') THEN
        CREATE ROLE korvanta_admin NOLOGIN NOSUPERUSER NOCREATEDB CREATEROLE BYPASSRLS;
    END IF;
    IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'korvanta_pair') THEN
        CREATE ROLE korvanta_pair LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOBYPASSRLS
            CONNECTION LIMIT 20;
    END IF;
    -- Only the shop cloud's roles connect to its database.
    EXECUTE format('REVOKE ALL ON DATABASE %I FROM PUBLIC', current_database());
    EXECUTE format('GRANT CONNECT ON DATABASE %I TO korvanta_till, korvanta_pair', current_database());
END
$$;
GRANT korvanta_till TO korvanta_admin WITH ADMIN OPTION;
GRANT pg_signal_backend TO korvanta_admin;
GRANT USAGE ON SCHEMA korvanta TO korvanta_admin, korvanta_pair;

SET ROLE korvanta_owner;

ALTER TABLE korvanta.tills ADD COLUMN name text NOT NULL DEFAULT '';
ALTER TABLE korvanta.tills ADD COLUMN last_seen timestamptz;

CREATE TABLE korvanta.pairing_codes (
    salt bytea PRIMARY KEY,
    hash bytea NOT NULL,
    shop text COLLATE "C" NOT NULL CHECK (shop <> ''),
    owner boolean NOT NULL,
    made_by name,  -- NULL: made on the server by its administrator
    created_at timestamptz NOT NULL DEFAULT now(),
    expires_at timestamptz NOT NULL,
    used_at timestamptz,
    used_by name
);

-- Refused attempts by kind ('pair', and the public door's) and client
-- address, kept a minute.
CREATE TABLE korvanta.refusals (
    kind text NOT NULL,
    addr text NOT NULL,
    at timestamptz NOT NULL
);
CREATE INDEX refusals_kind_addr_at ON korvanta.refusals (kind, addr, at);

DO $$
DECLARE
    t text;
BEGIN
    FOREACH t IN ARRAY ARRAY['pairing_codes', 'refusals'] LOOP
        EXECUTE format('ALTER TABLE korvanta.%I ENABLE ROW LEVEL SECURITY', t);
        EXECUTE format('ALTER TABLE korvanta.%I FORCE ROW LEVEL SECURITY', t);
        EXECUTE format('REVOKE ALL ON korvanta.%I FROM PUBLIC', t);
    END LOOP;
END
$$;
GRANT SELECT, INSERT, UPDATE ON korvanta.tills TO korvanta_admin;
GRANT SELECT, INSERT, UPDATE, DELETE ON korvanta.pairing_codes, korvanta.refusals TO korvanta_admin;
GRANT EXECUTE ON FUNCTION korvanta.caller(), korvanta.iso(timestamptz) TO korvanta_admin;

-- Whether this client address may try again; records nothing. The
-- advisory lock makes the count and the refusal that follows one step per
-- address, so parallel guesses do not pass the limit.
CREATE FUNCTION korvanta.client_addr() RETURNS text
LANGUAGE sql STABLE AS $$ SELECT coalesce(host(inet_client_addr()), 'local') $$;

CREATE FUNCTION korvanta.refusal_limited(kind text, max_per_minute integer) RETURNS boolean
LANGUAGE plpgsql VOLATILE AS $$
DECLARE
    a text := korvanta.client_addr();
BEGIN
    PERFORM pg_advisory_xact_lock(hashtext('korvanta.refusals'), hashtext(kind || ':' || a));
    DELETE FROM korvanta.refusals r WHERE r.at < now() - interval '1 minute';
    RETURN (SELECT count(*) FROM korvanta.refusals r
            WHERE r.kind = refusal_limited.kind AND r.addr = a) >= max_per_minute;
END
$$;

CREATE FUNCTION korvanta.record_refusal(kind text) RETURNS void
LANGUAGE sql VOLATILE AS $$
INSERT INTO korvanta.refusals(kind, addr, at) VALUES (kind, korvanta.client_addr(), now())
$$;

GRANT EXECUTE ON FUNCTION korvanta.client_addr(), korvanta.refusal_limited(text, integer),
    korvanta.record_refusal(text) TO korvanta_admin;

RESET ROLE;

-- The functions below belong to korvanta_admin. Made here by the migration's
-- superuser, each is closed to PUBLIC and handed over by name.

CREATE FUNCTION korvanta.b64url(b bytea) RETURNS text
LANGUAGE sql IMMUTABLE AS $$ SELECT rtrim(translate(encode(b, 'base64'), E'+/\n', '-_'), '=') $$;

CREATE FUNCTION korvanta.code_hash(salt bytea, code text) RETURNS bytea
LANGUAGE sql IMMUTABLE AS $$ SELECT sha256(salt || convert_to(code, 'UTF8')) $$;

-- 8 digits, uniform: 32 random bits below 42 * 10^8, reduced.
CREATE FUNCTION korvanta.random_code() RETURNS text
LANGUAGE plpgsql VOLATILE SET search_path = korvanta, pg_temp AS $$
DECLARE
    b bytea;
    v bigint;
BEGIN
    LOOP
        b := korvanta.gen_random_bytes(4);
        v := (get_byte(b, 0)::bigint << 24) | (get_byte(b, 1)::bigint << 16)
            | (get_byte(b, 2)::bigint << 8) | get_byte(b, 3)::bigint;
        IF v < 4200000000 THEN
            RETURN lpad((v % 100000000)::text, 8, '0');
        END IF;
    END LOOP;
END
$$;

-- The live code matching this text, locked; NULL when none does.
CREATE FUNCTION korvanta.live_code(code text) RETURNS korvanta.pairing_codes
LANGUAGE plpgsql VOLATILE SET search_path = korvanta, pg_temp AS $$
DECLARE
    c korvanta.pairing_codes;
BEGIN
    FOR c IN SELECT * FROM korvanta.pairing_codes p
             WHERE p.used_at IS NULL AND p.expires_at > now() FOR UPDATE LOOP
        IF c.hash = korvanta.code_hash(c.salt, code) THEN
            RETURN c;
        END IF;
    END LOOP;
    RETURN NULL;
END
$$;

-- Stores a new code for the shop and answers it with its expiry.
CREATE FUNCTION korvanta.new_code(shop text, owner boolean, made_by name)
RETURNS TABLE(code text, expires_at text)
LANGUAGE plpgsql VOLATILE SET search_path = korvanta, pg_temp AS $$
DECLARE
    c text;
    s bytea := korvanta.gen_random_bytes(16);
    until timestamptz := now() + interval '10 minutes';
BEGIN
    DELETE FROM korvanta.pairing_codes p
        WHERE p.expires_at < now() - interval '1 day' OR p.used_at < now() - interval '1 day';
    -- Two live codes never share digits, so a code redeems one grant.
    LOOP
        c := korvanta.random_code();
        EXIT WHEN korvanta.live_code(c) IS NULL;
    END LOOP;
    INSERT INTO korvanta.pairing_codes(salt, hash, shop, owner, made_by, expires_at)
    VALUES (s, korvanta.code_hash(s, c), new_code.shop, new_code.owner, new_code.made_by, until);
    RETURN QUERY SELECT c, korvanta.iso(until);
END
$$;

-- PostgreSQL's SCRAM-SHA-256 verifier of a password (RFC 5802, 4096
-- rounds): what CREATE ROLE stores, so the password itself is never sent.
-- The password is base64url text, which SASLprep leaves as it is.
CREATE FUNCTION korvanta.scram_verifier(password text) RETURNS text
LANGUAGE plpgsql VOLATILE SET search_path = korvanta, pg_temp AS $$
DECLARE
    p bytea := convert_to(password, 'UTF8');
    s bytea := korvanta.gen_random_bytes(16);
    u bytea;
    acc bit(256);
    salted bytea := '\x0000000000000000000000000000000000000000000000000000000000000000';
    client_key bytea;
BEGIN
    u := korvanta.hmac(s || '\x00000001'::bytea, p, 'sha256');
    acc := ('x' || encode(u, 'hex'))::bit(256);
    FOR i IN 2 .. 4096 LOOP
        u := korvanta.hmac(u, p, 'sha256');
        acc := acc # ('x' || encode(u, 'hex'))::bit(256);
    END LOOP;
    FOR i IN 0 .. 31 LOOP
        salted := set_byte(salted, i, substring(acc FROM i * 8 + 1 FOR 8)::integer);
    END LOOP;
    client_key := korvanta.hmac(convert_to('Client Key', 'UTF8'), salted, 'sha256');
    RETURN format('SCRAM-SHA-256$4096:%s$%s:%s', encode(s, 'base64'),
                  encode(sha256(client_key), 'base64'),
                  encode(korvanta.hmac(convert_to('Server Key', 'UTF8'), salted, 'sha256'), 'base64'));
END
$$;

CREATE FUNCTION korvanta.require_owner() RETURNS korvanta.tills
LANGUAGE plpgsql STABLE SET search_path = korvanta, pg_temp AS $$
DECLARE
    me korvanta.tills := korvanta.caller();
BEGIN
    IF NOT me.owner THEN
        RAISE EXCEPTION 'Only an owner''s till may do this' USING ERRCODE = '42501';
    END IF;
    RETURN me;
END
$$;

-- ---- the owner's till ----------------------------------------------------

CREATE FUNCTION korvanta.make_pairing_code(as_owner boolean DEFAULT false)
RETURNS TABLE(code text, expires_at text)
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = korvanta, pg_temp AS $$
DECLARE
    me korvanta.tills := korvanta.require_owner();
BEGIN
    RETURN QUERY SELECT * FROM korvanta.new_code(me.shop, coalesce(as_owner, false), session_user);
END
$$;

-- A till connected now was seen now.
CREATE FUNCTION korvanta.list_tills()
RETURNS TABLE(login text, name text, owner boolean, last_seen text, revoked boolean)
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = korvanta, pg_temp AS $$
DECLARE
    me korvanta.tills := korvanta.require_owner();
BEGIN
    RETURN QUERY SELECT t.login::text, t.name, t.owner,
        korvanta.iso(CASE WHEN EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.usename = t.login)
                          THEN now() ELSE t.last_seen END),
        t.revoked
    FROM korvanta.tills t WHERE t.shop = me.shop ORDER BY t.created_at, t.login;
END
$$;

-- Another till of the caller's shop loses its login and its open sessions.
-- A till of another shop, or no till, is refused alike.
CREATE FUNCTION korvanta.revoke_till(target text) RETURNS void
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = korvanta, pg_temp AS $$
DECLARE
    me korvanta.tills := korvanta.require_owner();
    t korvanta.tills;
BEGIN
    IF target IS NOT DISTINCT FROM session_user::text THEN
        -- Ending its own session would roll the revocation back.
        RAISE EXCEPTION 'A till cannot revoke itself' USING ERRCODE = '22023';
    END IF;
    SELECT * INTO t FROM korvanta.tills x WHERE x.login = target AND x.shop = me.shop FOR UPDATE;
    IF NOT FOUND THEN
        RAISE EXCEPTION 'No such till in this shop' USING ERRCODE = '42501';
    END IF;
    UPDATE korvanta.tills x SET revoked = true WHERE x.login = t.login;
    EXECUTE format('ALTER ROLE %I NOLOGIN', t.login);
    PERFORM pg_terminate_backend(a.pid) FROM pg_stat_activity a WHERE a.usename = t.login;
END
$$;

-- Called by a till when it connects.
CREATE FUNCTION korvanta.hello() RETURNS void
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = korvanta, pg_temp AS $$
DECLARE
    me korvanta.tills := korvanta.caller();
BEGIN
    UPDATE korvanta.tills t SET last_seen = now() WHERE t.login = me.login;
END
$$;

-- ---- the pairing login ---------------------------------------------------

CREATE FUNCTION korvanta.redeem_pairing_code(code text, till_name text)
RETURNS TABLE(status text, login text, password text)
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = korvanta, pg_temp AS $$
DECLARE
    c korvanta.pairing_codes;
    new_login text;
    new_password text;
    n text := btrim(till_name);
BEGIN
    IF n IS NULL OR n = '' OR char_length(n) > 60 OR n ~ '[[:cntrl:]]' THEN
        RAISE EXCEPTION 'Bad till name' USING ERRCODE = '22023';
    END IF;
    IF korvanta.refusal_limited('pair', 5) THEN
        RETURN QUERY SELECT 'limited', NULL::text, NULL::text;
        RETURN;
    END IF;
    IF code IS NOT NULL AND code ~ '^[0-9]{8}$' THEN
        c := korvanta.live_code(code);
    END IF;
    IF c.salt IS NULL THEN
        PERFORM korvanta.record_refusal('pair');
        RETURN QUERY SELECT 'refused', NULL::text, NULL::text;
        RETURN;
    END IF;

    new_login := 'kt_' || encode(korvanta.gen_random_bytes(10), 'hex');
    new_password := korvanta.b64url(korvanta.gen_random_bytes(32));
    EXECUTE format('CREATE ROLE %I LOGIN NOSUPERUSER NOCREATEDB NOCREATEROLE NOBYPASSRLS '
                   'IN ROLE korvanta_till PASSWORD %L', new_login, korvanta.scram_verifier(new_password));
    INSERT INTO korvanta.tills(login, shop, owner, name) VALUES (new_login, c.shop, c.owner, n);
    UPDATE korvanta.pairing_codes p SET used_at = now(), used_by = new_login WHERE p.salt = c.salt;
    RETURN QUERY SELECT 'ok', new_login, new_password;
END
$$;

-- ---- the server's administrator ------------------------------------------

-- The first owner code of a shop (or a new one, should every owner till be
-- lost); for the set-up script, run as a superuser.
CREATE FUNCTION korvanta.first_owner_code(shop text)
RETURNS TABLE(code text, expires_at text)
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = korvanta, pg_temp AS $$
BEGIN
    IF shop IS NULL OR shop !~ '^[A-Za-z0-9_-]{1,64}$' THEN
        RAISE EXCEPTION 'Bad shop id' USING ERRCODE = '22023';
    END IF;
    RETURN QUERY SELECT * FROM korvanta.new_code(shop, true, NULL);
END
$$;

DO $$
DECLARE
    f regprocedure;
BEGIN
    FOREACH f IN ARRAY ARRAY[
            'korvanta.b64url(bytea)', 'korvanta.code_hash(bytea, text)', 'korvanta.random_code()',
            'korvanta.live_code(text)', 'korvanta.new_code(text, boolean, name)',
            'korvanta.scram_verifier(text)', 'korvanta.require_owner()',
            'korvanta.make_pairing_code(boolean)', 'korvanta.list_tills()',
            'korvanta.revoke_till(text)', 'korvanta.hello()',
            'korvanta.redeem_pairing_code(text, text)', 'korvanta.first_owner_code(text)']::regprocedure[] LOOP
        EXECUTE format('REVOKE ALL ON FUNCTION %s FROM PUBLIC', f);
        EXECUTE format('ALTER FUNCTION %s OWNER TO korvanta_admin', f);
    END LOOP;
END
$$;
GRANT EXECUTE ON FUNCTION korvanta.make_pairing_code(boolean), korvanta.list_tills(),
    korvanta.revoke_till(text), korvanta.hello() TO korvanta_till;
GRANT EXECUTE ON FUNCTION korvanta.redeem_pairing_code(text, text) TO korvanta_pair;
