-- The app keeps a share's dates as the shop's local time without a zone
-- (Thai shops: Asia/Bangkok); read as UTC they opened a share seven hours
-- late and kept it open seven hours too long. A text with a zone keeps it;
-- a tagged time ({"$time": ...}) is UTC.

SET ROLE korvanta_owner;

CREATE OR REPLACE FUNCTION korvanta.text_time(v jsonb) RETURNS timestamptz
LANGUAGE plpgsql STABLE AS $$
DECLARE
    t text;
BEGIN
    IF jsonb_typeof(v) = 'object' AND v ? '$time' THEN
        RETURN (v ->> '$time')::timestamptz;
    END IF;
    IF jsonb_typeof(v) IS DISTINCT FROM 'string' THEN
        RETURN NULL;
    END IF;
    t := v #>> '{}';
    IF t ~ '(Z|[+-][0-9]{2}(:?[0-9]{2})?)$' THEN
        RETURN t::timestamptz;
    END IF;
    RETURN (t::timestamp AT TIME ZONE 'Asia/Bangkok');
EXCEPTION WHEN others THEN
    RETURN NULL;
END
$$;

RESET ROLE;
